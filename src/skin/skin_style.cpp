/*
 * Answers the password character hint itself and hands the other style hints on to the proxied
 * style.
 */
#include "skin/skin_style.h"


int SkinStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* returnData) const
{
    // Masked fields show "*" for each character.
    if (hint == SH_LineEdit_PasswordCharacter)
        return '*';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}
