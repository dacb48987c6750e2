#include "skin/controls_hold.h"

#include <QPushButton>
#include <QtTest>

#include <memory>
#include <optional>

class ControlsHoldTest : public QObject
{
    Q_OBJECT
private slots:
    // Nested and overlapping holds: the controls come back only when the last one ends, and the
    // change is told once each way.
    void lastHoldRestores()
    {
        QWidget window;
        auto* a = new QPushButton(&window);
        auto* b = new QPushButton(&window);
        HeldControls controls([&] { return QList<QWidget*>{a, b}; }, &window);
        QList<bool> told;
        connect(&controls, &HeldControls::heldChanged, this, [&](bool held) { told << held; });
        {
            auto outer = std::make_unique<ControlsHold>(controls);
            std::optional<ControlsHold> inner;
            inner.emplace(controls);
            QVERIFY(!a->isEnabled() && !b->isEnabled());
            outer.reset();  // the first one ends first: the other still holds
            QVERIFY(!a->isEnabled() && controls.held());
        }
        QVERIFY(a->isEnabled() && b->isEnabled());
        QVERIFY(!controls.held());
        QCOMPARE(told, (QList<bool>{true, false}));
    }

    // A hold unwinds through any way out of its operation, a throw among them.
    void restoredWhenTheOperationThrows()
    {
        QPushButton button;
        HeldControls controls([&] { return QList<QWidget*>{&button}; }, nullptr);
        try {
            const ControlsHold hold(controls);
            throw std::runtime_error("failed");
        } catch (const std::runtime_error&) {
        }
        QVERIFY(button.isEnabled());
    }

    // A hold that outlives its controls (the window went while its operation unwound) does
    // nothing.
    void holdOutlivingTheControls()
    {
        auto window = std::make_unique<QWidget>();
        auto* button = new QPushButton(window.get());
        auto* controls = new HeldControls([button] { return QList<QWidget*>{button}; }, window.get());
        std::optional<ControlsHold> hold;
        hold.emplace(*controls);
        window.reset();
        hold.reset();
    }

    // Controls that follow another set are held while it is, besides their own holds, and are
    // let go when that set goes.
    void followingAnotherWindow()
    {
        QPushButton theirs;
        QPushButton mine;
        auto other = std::make_unique<HeldControls>([&] { return QList<QWidget*>{&theirs}; }, nullptr);
        HeldControls controls([&] { return QList<QWidget*>{&mine}; }, nullptr);
        std::optional<ControlsHold> early;
        early.emplace(*other);
        controls.follow(*other);
        QVERIFY(!mine.isEnabled());  // held already when followed
        std::optional<ControlsHold> own;
        own.emplace(controls);
        early.reset();
        QVERIFY(!mine.isEnabled());
        own.reset();
        QVERIFY(mine.isEnabled());
        {
            const ControlsHold again(*other);
            QVERIFY(!mine.isEnabled() && !theirs.isEnabled());
        }
        QVERIFY(mine.isEnabled());
        {
            std::optional<ControlsHold> last;
            last.emplace(*other);
            QVERIFY(!mine.isEnabled());
            other.reset();
            QVERIFY(mine.isEnabled());
            last.reset();
        }
        QVERIFY(!controls.held());
    }
};

QTEST_MAIN(ControlsHoldTest)
#include "test_controls_hold.moc"
