// Answers the modal dialogs that a window command opens, in the order they
// appear, so that no test is left waiting on a box. A dialog that comes with
// no answer left is closed and recorded as unexpected; the progress dialog
// is left to close by itself.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <functional>
#include <ostream>

#include "app/progress_wait.h"
#include "support/gui_wait.h"

// Texts in test failures as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

class ModalAnswers {
public:
    using Answer = std::function<void(QWidget* dialog)>;

    ModalAnswers() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }

    ModalAnswers& then(Answer answer) {
        answers.push_back(std::move(answer));
        return *this;
    }

    // Presses a button of the message box, recording its texts.
    ModalAnswers& press(QMessageBox::StandardButton button) {
        return then([this, button](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            if (!box) {
                unexpected << dialog->metaObject()->className();
                dialog->close();
                return;
            }
            boxes.push_back({box->windowTitle(), box->text(), box->informativeText()});
            if (QAbstractButton* b = box->button(button))
                b->click();
            else
                box->done(button);
        });
    }

    // Types name into the file dialog with filter selected and accepts it.
    ModalAnswers& chooseFile(const QString& name, const QString& filter = QString()) {
        return then([this, name, filter](QWidget* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            if (!files) {
                unexpected << dialog->metaObject()->className();
                dialog->close();
                return;
            }
            fileDialogs.push_back(files->windowTitle());
            // The filter first: choosing one may rewrite the typed suffix.
            if (!filter.isEmpty())
                files->selectNameFilter(filter);
            // As typed: a shown dialog keeps its line edit while that has the focus.
            if (auto* edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                edit->setText(name);
            else
                files->selectFile(name);
            QMetaObject::invokeMethod(files, "accept");
        });
    }

    ModalAnswers& cancelDialog() {
        return then([](QWidget* dialog) {
            if (auto* d = qobject_cast<QDialog*>(dialog))
                d->reject();
        });
    }

    bool allAnswered() const { return answers.empty(); }

    // Runs the event loop until every answer was given.
    bool waitAllAnswered() {
        return decimora_test::waitUntil([this] { return answers.empty(); });
    }

    struct Box {
        QString title, text, informativeText;
    };
    std::vector<Box> boxes;
    QStringList fileDialogs;
    QStringList unexpected;

private:
    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != current) {
            current = modal;
            handled = false;
        }
        if (!modal || handled || !modal->isVisible() || qobject_cast<WProgress*>(modal))
            return;
        handled = true;
        if (answers.empty()) {
            unexpected << modal->metaObject()->className();
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->done(0);
            return;
        }
        Answer answer = std::move(answers.front());
        answers.pop_front();
        // Answered from a fresh turn of the loop, not from inside the poll.
        QTimer::singleShot(0, modal, [answer, modal] { answer(modal); });
    }

    QTimer timer;
    std::deque<Answer> answers;
    QPointer<QWidget> current;
    bool handled = false;
};
