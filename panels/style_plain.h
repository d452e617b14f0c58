// The program's widget style. For now it is the common "Windows" style as a
// proxy; the program's own drawing builds on this class.
#pragma once

#include <QProxyStyle>
#include <QStyleFactory>

class StylePlain : public QProxyStyle {
    Q_OBJECT
public:
    StylePlain() : QProxyStyle(QStyleFactory::create(QStringLiteral("Windows"))) {}
};
