/*
 * Tests the decisions behind going on with a broken transfer as plain functions of replies, sizes
 * and stored records, without a connection. For a download they settle what to ask the server,
 * whether the part may go on and from which byte, whether the repeated bytes agree and whether the
 * total is right. For an upload they settle the offset from the last cut and the remote size, the
 * fallback after a refusal and the final size. In the tables a size of -1 means not told, and a
 * resume offset of 0 means starting over.
 */
#include "ftp/resume.h"
#include "ftp/socket_errors.h"

#include <QtTest>

#include <cerrno>

using Resume::UploadStep;

// QTest columns and QFETCH handle values by their metatype, so the structs used as columns are
// declared here. The macro has to stand at global scope, after the full type.
Q_DECLARE_METATYPE(Resume::Origin)
Q_DECLARE_METATYPE(Resume::Cut)
Q_DECLARE_METATYPE(Resume::Announced)

class ResumeTest : public QObject
{
    Q_OBJECT

private slots:
    void onlyRestartingGoesOn()
    {
        QVERIFY(Resume::restAccepted(350));
        // Codes that look like success are turned down too: after 200 or 202 nothing promises that
        // the offset will be used. 351 shows that the match is exact and not by the first digits.
        for (int code : {200, 202, 350 + 1, 500, 501, 502, 504, 550, -1})
            QVERIFY2(!Resume::restAccepted(code), qPrintable(QString::number(code)));
    }

    // A size needs both the code 213 and a number after it. -1 keeps "not told" apart from a real
    // size of 0.
    void sizeFromReply_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("line");
        QTest::addColumn<qint64>("size");
        QTest::newRow("pyftpdlib, vsftpd") << 213 << "213 600000\r\n" << qint64(600000);
        QTest::newRow("zero") << 213 << "213 0\r\n" << qint64(0);
        QTest::newRow("refused in ASCII type") << 550 << "550 SIZE not allowed in ASCII mode.\r\n" << qint64(-1);
        QTest::newRow("unknown command") << 500 << "500 Unknown command.\r\n" << qint64(-1);
        QTest::newRow("words instead of a size") << 213 << "213 File status\r\n" << qint64(-1);
        QTest::newRow("no size") << 213 << "213\r\n" << qint64(-1);
    }
    void sizeFromReply()
    {
        QFETCH(int, code);
        QFETCH(QString, line);
        QFETCH(qint64, size);
        QCOMPARE(Resume::sizeFromReply(code, line), size);
    }

    // Each refusal moves one step down, from REST with STOR to APPE to the whole file, and a
    // refused whole file ends the chain, so it can't loop. With 0 bytes kept there is nothing to
    // go on from, so it starts at the whole file.
    void uploadStepsAfterRefusals()
    {
        QCOMPARE(Resume::firstUploadStep(0), UploadStep::Fresh);
        QCOMPARE(Resume::firstUploadStep(200000), UploadStep::RestStor);
        QCOMPARE(Resume::afterRefusal(UploadStep::RestStor), UploadStep::Append);
        QCOMPARE(Resume::afterRefusal(UploadStep::Append), UploadStep::Fresh);
        QCOMPARE(Resume::afterRefusal(UploadStep::Fresh), UploadStep::Failed);
    }

    void originRoundTrip()
    {
        // The path holds what could break a record of one field per line: a backslash, a line
        // break and a letter outside Latin-1.
        const Resume::Origin o{"192.168.0.5:21", "xbox", "/E/Games/a\\b\nc\u0100.xbe", 600000, "20261226023800.123"};
        QCOMPARE(Resume::decodeOrigin(Resume::encodeOrigin(o)), std::optional<Resume::Origin>(o));
        // An unknown size and an empty time are legal in a record and have to survive it, since
        // planDownload compares them later.
        const Resume::Origin unknown{"h", "u", "/x", -1, ""};
        QCOMPARE(Resume::decodeOrigin(Resume::encodeOrigin(unknown)), std::optional<Resume::Origin>(unknown));
        for (const QByteArray& bad : {QByteArray(), QByteArray("part-of 1\nh\nu\n/x\n-1\n"), QByteArray("part-of 2\nh\nu\n/x\n-1\n\n"),
                                      QByteArray("part-of 1\nh\nu\n/x\n12a\n\n"), QByteArray("part-of 1\nh\\\nu\n/x\n1\n\n"),
                                      QByteArray("part-of 1\nh\\u01\nu\n/x\n1\n\n"), QByteArray("part-of 1\nh\nu\n/x\n1\n\nmore")})
            QVERIFY2(!Resume::decodeOrigin(bad), bad.constData());
        // The time is kept as the server's digits, fraction included. A refusal, or words in its
        // place, gives an empty string, which planDownload takes as not told.
        QCOMPARE(Resume::modifiedFromReply(213, u"213 20261226023800\r\n"), QString("20261226023800"));
        QCOMPARE(Resume::modifiedFromReply(213, u"213 20261226023800.5\r\n"), QString("20261226023800.5"));
        QCOMPARE(Resume::modifiedFromReply(550, u"550 Could not get file modification time.\r\n"), QString());
        QCOMPARE(Resume::modifiedFromReply(213, u"213 yesterday\r\n"), QString());
    }

    // A part goes on only for the file it was cut from, and only past the overlap.
    void planDownload_data()
    {
        using Resume::Origin;
        QTest::addColumn<qint64>("part");
        QTest::addColumn<bool>("ascii");
        QTest::addColumn<bool>("hasRecord");
        QTest::addColumn<Origin>("recorded");
        QTest::addColumn<Origin>("now");
        QTest::addColumn<qint64>("resumeAt");
        const Origin o{"10.0.0.2:21", "xbox", "/E/big.bin", 600000, "20261226023800"};
        // Makes the change on a copy, so o stays the reference for the rows and a failing row
        // points at what was changed.
        const auto with = [&](auto change) {
            Origin c = o;
            change(c);
            return c;
        };
        QTest::newRow("the same file") << qint64(200000) << false << true << o << o << qint64(200000);
        QTest::newRow("no part") << qint64(-1) << false << true << o << o << qint64(0);
        // REST goes back by kOverlap, so a part this long would be asked for from byte 0 anyway.
        // One byte more, in the next row, gives REST 1.
        QTest::newRow("a part within the overlap") << Resume::kOverlap << false << true << o << o << qint64(0);
        QTest::newRow("just past the overlap") << Resume::kOverlap + 1 << false << true << o << o << Resume::kOverlap + 1;
        QTest::newRow("TYPE A") << qint64(200000) << true << true << o << o << qint64(0);
        QTest::newRow("a part without a record") << qint64(200000) << false << false << o << o << qint64(0);
        // An equal size proves nothing: a different modification time alone drops the part.
        QTest::newRow("changed, same size") << qint64(200000) << false << true << o
                                            << with([](Origin& c) { c.modified = "20261226023900"; }) << qint64(0);
        QTest::newRow("other size") << qint64(200000) << false << true << o << with([](Origin& c) { c.size = 600001; }) << qint64(0);
        // Known on one side and unknown on the other counts as a difference, here for the size and
        // in the next row for the time.
        QTest::newRow("SIZE answered only then") << qint64(200000) << false << true << o << with([](Origin& c) { c.size = -1; }) << qint64(0);
        QTest::newRow("MDTM answered only now") << qint64(200000) << false << true << with([](Origin& c) { c.modified.clear(); }) << o
                                                << qint64(0);
        // Unknown on both sides counts as equal, so a server that answers neither command can
        // still resume. Address, user and path are then what is left to compare.
        QTest::newRow("neither ever answered") << qint64(200000) << false << true
                                               << with([](Origin& c) { c.size = -1, c.modified.clear(); })
                                               << with([](Origin& c) { c.size = -1, c.modified.clear(); }) << qint64(200000);
        QTest::newRow("another address") << qint64(200000) << false << true << o << with([](Origin& c) { c.address = "10.0.0.3:21"; })
                                         << qint64(0);
        QTest::newRow("another user") << qint64(200000) << false << true << o << with([](Origin& c) { c.user = "guest"; }) << qint64(0);
        QTest::newRow("another directory") << qint64(200000) << false << true << o << with([](Origin& c) { c.path = "/F/big.bin"; })
                                           << qint64(0);
        // An empty path is the exception: though equal on both sides, it doesn't show that both
        // mean the same directory.
        QTest::newRow("directory unknown") << qint64(200000) << false << true << with([](Origin& c) { c.path.clear(); })
                                           << with([](Origin& c) { c.path.clear(); }) << qint64(0);
        // A full part still goes on, because its last kOverlap bytes are fetched again: with 65536
        // of them, REST is 600000 - 65536 = 534464.
        QTest::newRow("the whole file already") << qint64(600000) << false << true << o << o << qint64(600000);
        // Without a SIZE on either side there is no length to hold the part against, so its own
        // length is the offset.
        QTest::newRow("longer than the file") << qint64(600001) << false << true << with([](Origin& c) { c.size = -1; })
                                              << with([](Origin& c) { c.size = -1; }) << qint64(600001);
    }
    void planDownload()
    {
        QFETCH(qint64, part);
        QFETCH(bool, ascii);
        QFETCH(bool, hasRecord);
        QFETCH(Resume::Origin, recorded);
        QFETCH(Resume::Origin, now);
        QFETCH(qint64, resumeAt);
        // hasRecord picks between the row's record and none at all, so a row without a record can
        // still fill that column.
        const Resume::DownloadPlan plan =
            Resume::planDownload(part, ascii, hasRecord ? std::optional<Resume::Origin>(recorded) : std::nullopt, now);
        QCOMPARE(plan.resumeAt, resumeAt);
        // A fresh start has offset 0, not minus kOverlap. Otherwise the step back applies: 200000
        // - 65536 = 134464.
        QCOMPARE(plan.restAt, resumeAt ? resumeAt - Resume::kOverlap : 0);
    }

    // The listed size stands for SIZE only where no part is to go on; MDTM is skipped only for
    // a file no later part could go on from.
    void questionsBeforeDownload_data()
    {
        QTest::addColumn<qint64>("part");
        QTest::addColumn<qint64>("listed");
        QTest::addColumn<bool>("size");
        QTest::addColumn<bool>("modified");
        QTest::newRow("nothing listed") << qint64(-1) << qint64(-1) << true << true;
        QTest::newRow("nothing listed, a part") << qint64(200000) << qint64(-1) << true << true;
        QTest::newRow("small file") << qint64(-1) << qint64(4096) << false << false;
        QTest::newRow("empty file") << qint64(-1) << qint64(0) << false << false;
        // No part of a file this long could get past the overlap, so its time isn't worth a
        // question. One byte more makes it worth asking.
        QTest::newRow("the overlap exactly") << qint64(-1) << Resume::kOverlap << false << false;
        QTest::newRow("past the overlap") << qint64(-1) << Resume::kOverlap + 1 << false << true;
        // This part is too short to go on, so the listed size will do. The new part may grow long
        // enough to resume later, though, and its record needs the time for that.
        QTest::newRow("a part within the overlap") << Resume::kOverlap << qint64(600000) << false << true;
        QTest::newRow("a part to go on from") << Resume::kOverlap + 1 << qint64(600000) << true << true;
        // A part past the overlap brings both questions, however small the listing says the file
        // is.
        QTest::newRow("a part, the file listed small") << qint64(200000) << qint64(4096) << true << true;
    }
    void questionsBeforeDownload()
    {
        QFETCH(qint64, part);
        QFETCH(qint64, listed);
        QFETCH(bool, size);
        QFETCH(bool, modified);
        // The inner brackets keep the comma between the braces from splitting the macro's
        // arguments.
        QCOMPARE(Resume::questionsBeforeDownload(part, listed), (Resume::DownloadQuestions{size, modified}));
    }

    // The record of a part begun without SIZE and MDTM (a file listed within the overlap, which
    // grew meanwhile) never lets a later download go on, whatever the server says then.
    void recordWithoutStampNeverGoesOn()
    {
        for (const qint64 listed : {qint64(0), qint64(4096), Resume::kOverlap}) {
            // Confirms that no time is asked for at these sizes, which is why the record below has
            // an empty one.
            QVERIFY(!Resume::questionsBeforeDownload(-1, listed).modified);
            const Resume::Origin recorded{"10.0.0.2:21", "xbox", "/E/grew.bin", listed, QString()};
            // Both parts are past the overlap: a shorter one would be dropped for its length and
            // prove nothing about the record.
            for (const qint64 part : {Resume::kOverlap + 1, qint64(200000)})
                for (const qint64 size : {qint64(-1), listed, part, qint64(600000)})
                    for (const QString& stamp : {QString(), QStringLiteral("20261226023800")}) {
                        const Resume::Origin now{recorded.address, recorded.user, recorded.path, size, stamp};
                        // Even full agreement must start over. With 4096 listed, 4096 now and no
                        // time on either side, the record equals the present file, and only the
                        // part's length, at least 65537 against 4096, speaks against it. Empty
                        // times alone wouldn't, as the row "neither ever answered" shows.
                        QCOMPARE(Resume::planDownload(part, false, recorded, now), Resume::DownloadPlan{});
                    }
        }
    }

    // The bytes that came are held against the part's end, then its start. Equal to the end, the
    // offset was honoured; equal to the start, the data began at byte 0. The last call shows that
    // 99 right bytes out of 100 are not enough.
    void overlap()
    {
        const QByteArray head(100, 'h');
        const QByteArray tail(100, 't');
        QCOMPARE(Resume::judgeOverlap(tail, tail, head), Resume::Overlap::Matches);
        QCOMPARE(Resume::judgeOverlap(head, tail, head), Resume::Overlap::FromStart);
        QCOMPARE(Resume::judgeOverlap(QByteArray(100, 'x'), tail, head), Resume::Overlap::Other);
        QCOMPARE(Resume::judgeOverlap(tail.first(99), tail, head), Resume::Overlap::Other);
    }

    // The slack is how far the true size may lie from the figure because the server rounded it. A
    // count in bytes is exact and has none.
    void announcedSize_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("slack");
        QTest::newRow("proftpd") << "150 Opening BINARY mode data connection for big.bin (58651159 bytes)" << qint64(58651159) << qint64(0);
        QTest::newRow("vsftpd") << "150 Opening BINARY mode data connection for a (1 bytes)." << qint64(1) << qint64(0);
        // 57735.9 * 1024 = 59121561.6, cut to 59121561. One decimal hides up to 0.05 * 1024 = 51.2
        // bytes, rounded up to 52.
        QTest::newRow("pure-ftpd") << "150 57735.9 kbytes to download" << qint64(59121561) << qint64(52);
        // Without a decimal the rounding can hide half a kbyte, hence 512.
        QTest::newRow("pure-ftpd, whole kbytes") << "150 12 kbytes to download" << qint64(12288) << qint64(512);
        QTest::newRow("pure-ftpd without a size") << "150 Connecting to port 40000" << qint64(-1) << qint64(0);
        // The figure is refused as a whole, not read from its last digits, which would announce a
        // wrong size.
        QTest::newRow("two decimals are no pure-ftpd figure") << "150 1.25 kbytes to download" << qint64(-1) << qint64(0);
        QTest::newRow("glued to a word") << "150 file12.5 kbytes" << qint64(-1) << qint64(0);
        QTest::newRow("nothing") << "150 Here it comes" << qint64(-1) << qint64(0);
    }
    void announcedSize()
    {
        QFETCH(QString, line);
        QFETCH(qint64, bytes);
        QFETCH(qint64, slack);
        QCOMPARE(Resume::announcedSize(line), (Resume::Announced{bytes, slack}));
    }

    // offset + received against SIZE, else against the 150 read as the rest or the whole.
    void judgeDownload_data()
    {
        using Resume::Announced;
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<Announced>("announced");
        QTest::addColumn<QString>("failure");
        const qint64 whole = 104857600;
        // Leaves 104857600 - 46063329 = 58794271 bytes to come, the rest in the rows below.
        const qint64 from = 46063329;
        QTest::newRow("fresh, whole") << qint64(0) << whole << whole << Announced{whole, 0} << "";
        // Too few bytes are reported as a closed connection, too many as a wrong count.
        QTest::newRow("fresh, short") << qint64(0) << qint64(10) << whole << Announced{} << "Connection closed before the whole file arrived: 10 of 104857600 bytes";
        QTest::newRow("SIZE decides over the 150") << from << whole - from << whole << Announced{whole - from, 0} << "";
        // 46063329 kept + 104857600 received = 150920929: the whole file came again on top of the
        // part.
        QTest::newRow("SIZE: data from byte 0 after 350") << from << whole << whole << Announced{whole, 0}
                                                         << "Received 150920929 bytes where 104857600 were announced.";
        // Without SIZE the figure may fit in either of two ways: the received bytes alone, as
        // here, or offset plus received, as in the next row.
        QTest::newRow("no SIZE, the rest announced (proftpd)") << from << whole - from << qint64(-1) << Announced{whole - from, 0} << "";
        QTest::newRow("no SIZE, the whole announced (vsftpd)") << from << whole - from << qint64(-1) << Announced{whole, 0} << "";
        // 57416.3 * 1024 gives 58794291, 20 more than the 58794271 that came and within the slack
        // of 52.
        QTest::newRow("no SIZE, kbytes of the rest (pure-ftpd)") << from << whole - from << qint64(-1)
                                                                 << Resume::announcedSize(u"150 57416.3 kbytes to download") << "";
        // Neither 1000 nor 46063329 + 1000 = 46064329 fits the figure. The total lies below it, so
        // this counts as a cut.
        QTest::newRow("no SIZE, rest announced, cut") << from << qint64(1000) << qint64(-1) << Announced{whole - from, 0}
                                                      << "Connection closed before the whole file arrived: 46064329 of 58794271 bytes";
        // Only 5 bytes came, but the total of 46063334 is above 7, so the message is the one for
        // too many.
        QTest::newRow("no SIZE, neither") << from << qint64(5) << qint64(-1) << Announced{7, 0} << "Received 46063334 bytes where 7 were announced.";
        // With neither SIZE nor a figure there is nothing to measure against, so the end of the
        // data is accepted.
        QTest::newRow("nothing tells") << from << qint64(5) << qint64(-1) << Announced{} << "";
        QTest::newRow("fresh: the rest reading does not apply") << qint64(0) << qint64(5) << qint64(-1) << Announced{7, 0}
                                                                << "Connection closed before the whole file arrived: 5 of 7 bytes";
        // 12.0 kbytes is 12288 with a slack of 52, and this is one byte beyond that.
        QTest::newRow("kbytes off by more than the rounding") << qint64(0) << qint64(12288 + 53) << qint64(-1)
                                                              << Resume::announcedSize(u"150 12.0 kbytes to download")
                                                              << "Received 12341 bytes where 12288 were announced.";
    }
    void judgeDownload()
    {
        QFETCH(qint64, from);
        QFETCH(qint64, received);
        QFETCH(qint64, fileSize);
        QFETCH(Resume::Announced, announced);
        QFETCH(QString, failure);
        QCOMPARE(Resume::judgeDownload(from, received, fileSize, announced), failure);
    }

    // An upload goes on only after a cut of this very file, unchanged, onto what the cut left.
    void uploadResumeAt_data()
    {
        using Resume::Cut;
        QTest::addColumn<bool>("hasCut");
        QTest::addColumn<Cut>("cut");
        QTest::addColumn<Cut>("now");
        QTest::addColumn<qint64>("remote");
        QTest::addColumn<qint64>("resumeAt");
        // The last two numbers say where the cut attempt began and how far it had sent: 0 and 1000
        // of 5000 bytes.
        const Cut cut{"10.0.0.2:21", "xbox", "/C", "nexgen.xml", "/tmp/nexgen.xml", 5000, 111, 0, 1000};
        const auto with = [&](auto change) {
            Cut c = cut;
            change(c);
            return c;
        };
        QTest::newRow("what the cut left") << true << cut << cut << qint64(1000) << qint64(1000);
        // The server may have stored less than was sent, so its own size is the offset, without
        // the step back a download makes.
        QTest::newRow("less than was sent") << true << cut << cut << qint64(700) << qint64(700);
        QTest::newRow("no cut") << false << cut << cut << qint64(1000) << qint64(0);
        QTest::newRow("edited since: other size") << true << cut << with([](Cut& c) { c.localSize = 5001; }) << qint64(1000) << qint64(0);
        // An edit can keep the length, so the local time has to match as well.
        QTest::newRow("edited since: same size") << true << cut << with([](Cut& c) { c.localModified = 112; }) << qint64(1000) << qint64(0);
        QTest::newRow("another local file") << true << cut << with([](Cut& c) { c.localPath = "/tmp/x/nexgen.xml"; }) << qint64(1000) << qint64(0);
        QTest::newRow("another directory") << true << cut << with([](Cut& c) { c.directory = "/E"; }) << qint64(1000) << qint64(0);
        QTest::newRow("directory unknown") << true << with([](Cut& c) { c.directory.clear(); }) << with([](Cut& c) { c.directory.clear(); })
                                           << qint64(1000) << qint64(0);
        QTest::newRow("another address") << true << cut << with([](Cut& c) { c.address = "10.0.0.3:21"; }) << qint64(1000) << qint64(0);
        QTest::newRow("another user") << true << cut << with([](Cut& c) { c.user = "guest"; }) << qint64(1000) << qint64(0);
        // A cut that had sent 1000 bytes can't have left 1001, so something else wrote to the
        // file.
        QTest::newRow("more than the cut sent") << true << cut << cut << qint64(1001) << qint64(0);
        // That attempt itself began at byte 500, so 400 bytes are not what it left.
        QTest::newRow("less than the cut began at") << true << with([](Cut& c) { c.from = 500; }) << cut << qint64(400) << qint64(0);
        QTest::newRow("nothing there") << true << cut << cut << qint64(0) << qint64(0);
        QTest::newRow("size unknown") << true << cut << cut << qint64(-1) << qint64(0);
        // With all 5000 bytes there, nothing is left to send, so there is no offset to go on from.
        QTest::newRow("as long as the file") << true << with([](Cut& c) { c.sent = 5000; }) << with([](Cut& c) { c.sent = 5000; })
                                             << qint64(5000) << qint64(0);
    }
    void uploadResumeAt()
    {
        QFETCH(bool, hasCut);
        QFETCH(Resume::Cut, cut);
        QFETCH(Resume::Cut, now);
        QFETCH(qint64, remote);
        QFETCH(qint64, resumeAt);
        QCOMPARE(Resume::uploadResumeAt(hasCut ? std::optional<Resume::Cut>(cut) : std::nullopt, now, remote), resumeAt);
    }

    void judgeUpload()
    {
        QCOMPARE(Resume::judgeUpload("big.bin", 1000000, 1000000), QString());
        // An unknown remote size can't prove a failure, so it passes here.
        QCOMPARE(Resume::judgeUpload("big.bin", -1, 1000000), QString());
        QCOMPARE(Resume::judgeUpload("big.bin", 700000, 1000000),
                 QString("The console holds 700000 bytes of big.bin where the file has 1000000: the upload is not complete"));
        // Too many bytes fail as well: the sizes have to be equal.
        QCOMPARE(Resume::judgeUpload("big.bin", 1100000, 1000000),
                 QString("The console holds 1100000 bytes of big.bin where the file has 1000000: the upload is not complete"));
    }

    void isTransient_data()
    {
        using Kind = Failure::Kind;
        // The kind travels as an int, so the enum needs no metatype of its own; the test casts it
        // back.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("serverClosed");
        QTest::addColumn<bool>("transient");
        QTest::newRow("closed or reset") << int(Kind::ConnectionLost) << 0 << false << true;
        QTest::newRow("timed out") << int(Kind::TimedOut) << 0 << false << true;
        // These refusals concern the moment, so the same command may succeed later.
        for (const int code : {421, 425, 426, 450, 451})
            QTest::addRow("%d", code) << int(Kind::Refused) << code << false << true;
        QTest::newRow("log-in refused") << int(Kind::Refused) << 530 << false << false;
        QTest::newRow("file refused") << int(Kind::Refused) << 550 << false << false;
        // A 4xx code alone is not enough: waiting doesn't free a full disk.
        QTest::newRow("server disk full") << int(Kind::Refused) << 452 << false << false;
        QTest::newRow("500 then a close") << int(Kind::Refused) << 500 << true << true;
        // 550 alone is final, as above. When the server closes the connection after it, the
        // session is gone and a new one is worth a try.
        QTest::newRow("550 then a close") << int(Kind::Refused) << 550 << true << true;
        // The full disk outweighs the close.
        QTest::newRow("452 then a close") << int(Kind::Refused) << 452 << true << false;
        // For this kind the code is an errno value, not a reply code.
        QTest::newRow("local disk full") << int(Kind::LocalFile) << ENOSPC << false << false;
        QTest::newRow("endless line") << int(Kind::Protocol) << 0 << false << false;
        QTest::newRow("general") << int(Kind::General) << 0 << false << false;
        QTest::newRow("aborted") << int(Kind::Aborted) << 0 << false << false;
        // An abort stays final even with the server gone, or a retry would restart what was just
        // stopped.
        QTest::newRow("aborted, server gone") << int(Kind::Aborted) << 0 << true << false;
    }
    void isTransient()
    {
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(bool, serverClosed);
        QFETCH(bool, transient);
        // The words never decide: a refusal that reads like a dropped connection stays final.
        Failure failure(QStringLiteral("Connection closed by the server"), Failure::Kind(kind), code);
        failure.setServerClosed(serverClosed);
        QCOMPARE(Resume::isTransient(failure), transient);
    }

    // The texts are built while the table is filled, so the test body only has to compare them.
    void lines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("resuming") << Resume::resumingLine("game.xbe", 200000) << "Resuming game.xbe at 195.3 KB";
        QTest::newRow("small offset") << Resume::resumingLine("a", 512) << "Resuming a at 512 bytes";
        // The cast comes before the shift because 3 << 30 is 3221225472, too large for a 32-bit
        // int.
        QTest::newRow("large offset") << Resume::resumingLine("a", qint64(3) << 30) << "Resuming a at 3.0 GB";
        // 1048575 bytes are 1023.999 KB, which one decimal would show as 1024.0 KB, so the next
        // unit is used.
        QTest::newRow("just below a unit") << Resume::resumingLine("a", (qint64(1) << 20) - 1) << "Resuming a at 1.0 MB";
        QTest::newRow("retry") << Resume::retryLine("E/Games/x.xbe", "10054:Connection reset by peer")
                               << "Connection lost at E/Games/x.xbe: 10054:Connection reset by peer";
        QTest::newRow("waiting") << Resume::waitingLine(4, 8000) << "Waiting for the console: retry 4 in 8 s";
        // The wait is passed in milliseconds and shown in seconds without padding zeros: 8000
        // gives 8, 20 gives 0.02.
        QTest::newRow("shortened wait") << Resume::waitingLine(2, 20) << "Waiting for the console: retry 2 in 0.02 s";
    }
    void lines()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(line, expected);
    }
};

QTEST_GUILESS_MAIN(ResumeTest)
#include "test_resume.moc"
