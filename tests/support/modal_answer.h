// Answers the modal dialogs that a window test opens, so that none is left
// to block: from its construction on, the first modal widget that becomes
// active is recorded and handed to the answer, which closes it.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <functional>

namespace decimora_test {

class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(QWidget*)> answerWith) : answer(std::move(answerWith)) {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }

    // Presses a standard button of the next message box (returned in place:
    // the timer points at this object).
    static ModalAnswer pressing(QMessageBox::StandardButton button) {
        return ModalAnswer([button](QWidget* widget) {
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                if (QAbstractButton* b = box->button(button)) {
                    b->click();
                    return;
                }
            }
            widget->close();
        });
    }

    ModalAnswer(const ModalAnswer&) = delete;
    ModalAnswer& operator=(const ModalAnswer&) = delete;

    // How many dialogs were answered.
    int count = 0;
    // The texts of the last message box answered.
    QString title, text, informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;

private:
    void poll() {
        QWidget* widget = QApplication::activeModalWidget();
        if (!widget || widget == answered)
            return;
        answered = widget;
        ++count;
        title = widget->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            text = box->text();
            informative = box->informativeText();
            icon = box->icon();
            buttons = box->standardButtons();
        }
        answer(widget);
    }

    std::function<void(QWidget*)> answer;
    QPointer<QWidget> answered;
    QTimer timer;
};

}  // namespace decimora_test
