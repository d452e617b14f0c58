// The Save dialog as a user meets it: the name it proposes, the name it
// returns for what was typed under which filter, the question before an
// appended extension replaces a file, and the scope of objects to save.
#include "app/save_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

#include "formats/save_scope.h"
#include "modal_answers.h"
#include "support/support.h"

namespace {

// Taken from the dialog itself, so the tests compare with its own filter texts and not with copies
// of them.
const QString kObj = SaveDialog::kObjFilter;
const QString kPly = SaveDialog::kPlyFilter;
const QString kStl = SaveDialog::kStlFilter;

class SaveDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = QString::fromStdString(decimora_test::makeTempDir());
        // The scope is a static that outlives each dialog. It is reset before and after every
        // test, so that a choice made in one can't become the starting point of another. Both
        // fields zero mean all objects.
        SaveScope::current = {0, 0};
    }
    void TearDown() override { SaveScope::current = {0, 0}; }

    // Only builds the path; nothing is created on disk until touch() is called.
    QString file(const char* name) const { return QDir(dir).filePath(name); }

    // The file is closed when the QFile goes out of scope, so the bytes are on disk on return. The
    // default text serves as a mark for telling later whether the file was replaced.
    void touch(const char* name, const QByteArray& bytes = "original\n") const {
        QFile out(file(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    QString dir;
};

}  // namespace

TEST_F(SaveDialogTest, ProposesTheModelsNameWithTheSuffixAndItsFilter) {
    // Both paths are relative to the test's folder, and the filter is the one that must be
    // preselected.
    struct Case {
        const char* current;
        const char* suffix;
        const char* proposed;
        QString filter;
    };
    // Just the last extension is taken off and the suffix goes before it: "bunny.old.PLY" becomes
    // "bunny.old", then "bunny.old_Reduced", then ".ply" in lower case. An empty suffix leaves the
    // name as it was.
    const Case cases[] = {
        {"models/bunny.old.PLY", "_Reduced", "models/bunny.old_Reduced.ply", kPly},
        {"models/part.stl", "_low", "models/part_low.stl", kStl},
        {"models/a.obj", "", "models/a.obj", kObj},
        // No writable extension: proposed as OBJ, not as "model_Reduced." or ".wrl".
        {"models/model", "_Reduced", "models/model_Reduced.obj", kObj},
        {"models/scene.wrl", "_Reduced", "models/scene_Reduced.obj", kObj},
    };
    // The proposals stay in the model's folder, so it has to exist for the file dialog to open
    // there. The models themselves need not exist.
    ASSERT_TRUE(QDir(dir).mkdir("models"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        // The dialog is not run here: name, filters and title are ready once it is constructed.
        SaveDialog dialog(nullptr, file(c.current), c.suffix);
        QFileDialog* files = dialog.fileDialog();
        EXPECT_EQ(files->windowTitle(), QString("Save Model"));
        EXPECT_EQ(files->nameFilters(), QStringList({kObj, kPly, kStl}));
        EXPECT_EQ(files->selectedNameFilter(), c.filter);
        EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
        // Guards the first() below, which must not be called on an empty list.
        ASSERT_FALSE(files->selectedFiles().isEmpty());
        EXPECT_EQ(files->selectedFiles().first(), file(c.proposed));
    }
}

TEST_F(SaveDialogTest, TheReturnedNameCarriesAWritableExtension) {
    struct Case {
        const char* typed;
        QString filter;
        const char* returned;
    };
    // A writable extension that was typed wins over the filter, so "out.obj" stays under STL and
    // "out.PLY" keeps its capitals under OBJ. Otherwise the filter's extension is appended, and an
    // unknown one stays in the name: "out.txt" becomes "out.txt.obj".
    const Case cases[] = {
        {"out", kStl, "out.stl"},
        {"out", kPly, "out.ply"},
        {"out.obj", kStl, "out.obj"},
        {"out.txt", kObj, "out.txt.obj"},
        {"out.PLY", kObj, "out.PLY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        SaveDialog dialog(nullptr, file("model.obj"), "_Reduced");
        ModalAnswers answers;
        // The answers are queued before exec(), which doesn't return until the dialog is closed.
        answers.chooseFile(file(c.typed), c.filter);
        EXPECT_EQ(dialog.exec(), file(c.returned));
        // None of the returned names exists on disk, so no question about replacing is due.
        EXPECT_TRUE(answers.unexpected.isEmpty()) << answers.unexpected.join(",").toStdString();
    }
    // Without the dialog's grid nothing else is asked of the name.
    EXPECT_EQ(SaveDialog::withExtension("x.Stl", kObj), QString("x.Stl"));
    // A filter that names no writable format gives nothing to append.
    EXPECT_EQ(SaveDialog::withExtension("x", "All files (*)"), QString("x"));
}

TEST_F(SaveDialogTest, AnAppendedExtensionAsksBeforeReplacingAFile) {
    // The tests below type "model", which doesn't exist; the clash with this file arises only once
    // ".obj" is appended, after the file dialog has accepted the name.
    touch("model.obj");
    {
        // No: back to the dialog, where another name is chosen.
        SaveDialog dialog(nullptr, file("model.obj"), "_Reduced");
        ModalAnswers answers;
        // Answers are used in this order: file dialog, question, file dialog again. "other.obj"
        // doesn't exist, so no second question follows.
        answers.chooseFile(file("model"), kObj).press(QMessageBox::No).chooseFile(file("other"), kObj);
        EXPECT_EQ(dialog.exec(), file("other.obj"));
        ASSERT_EQ(answers.boxes.size(), 1u);
        EXPECT_EQ(answers.boxes[0].text, QString("model.obj already exists.\nDo you want to replace it?"));
        EXPECT_EQ(answers.fileDialogs.size(), 2);
        EXPECT_TRUE(answers.unexpected.isEmpty());
    }
    {
        // No, then Cancel: nothing is chosen.
        SaveDialog dialog(nullptr, file("model.obj"), "_Reduced");
        ModalAnswers answers;
        answers.chooseFile(file("model"), kObj).press(QMessageBox::No).cancelDialog();
        // An empty name stands for no choice.
        EXPECT_EQ(dialog.exec(), QString());
    }
    {
        SaveDialog dialog(nullptr, file("model.obj"), "_Reduced");
        ModalAnswers answers;
        answers.chooseFile(file("model"), kObj).press(QMessageBox::Yes);
        EXPECT_EQ(dialog.exec(), file("model.obj"));
    }
    {
        // The question's default is No.
        SaveDialog dialog(nullptr, file("model.obj"), "_Reduced");
        ModalAnswers answers;
        answers.chooseFile(file("model"), kObj)
            .then([](QWidget* box) {
                auto* question = qobject_cast<QMessageBox*>(box);
                ASSERT_NE(question, nullptr);
                // button() returns a QAbstractButton and defaultButton() a QPushButton, hence the
                // cast. The click then takes the path of No, back to the file dialog, which is
                // cancelled.
                EXPECT_EQ(static_cast<QAbstractButton*>(question->defaultButton()), question->button(QMessageBox::No));
                question->defaultButton()->click();
            })
            .cancelDialog();
        EXPECT_EQ(dialog.exec(), QString());
    }
    // One of the blocks above answered Yes, yet the file is unchanged: the dialog only settles the
    // name and leaves the writing to its caller.
    QFile kept(file("model.obj"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("original\n"));
}

TEST_F(SaveDialogTest, TheScopeComboAndTheRecordAgree) {
    {
        SaveDialog dialog(nullptr, file("model.obj"), "_Reduced");
        QComboBox* combo = dialog.scopeCombo();
        ASSERT_NE(combo, nullptr);
        // The scope row is added to QFileDialog's own grid, which exists only when Qt draws the
        // dialog itself and not the platform.
        auto* grid = qobject_cast<QGridLayout*>(dialog.fileDialog()->layout());
        ASSERT_NE(grid, nullptr);
        ASSERT_NE(grid->itemAtPosition(4, 1), nullptr);
        EXPECT_EQ(grid->itemAtPosition(4, 1)->widget(), combo);
        auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(4, 0)->widget());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString("Objects to save:"));
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        // The order matters, since the combo's index stands for a scope in the table below.
        EXPECT_EQ(items, QStringList({"All model objects", "Visible objects only", "Selected objects only",
                                      "Selected visible objects only"}));
    }
    // Indexed like the combo, with visibleOnly first: index 2 is {0, 1}, selected objects whether
    // visible or not, and index 3 sets both.
    const SaveScope scopes[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        {
            // This dialog is gone before the next one is made, so the choice can pass between them
            // only through SaveScope::current.
            SaveDialog dialog(nullptr, file("model.obj"), "_Reduced");
            dialog.scopeCombo()->setCurrentIndex(index);
            ModalAnswers answers;
            answers.chooseFile(file("out.obj"));
            ASSERT_EQ(dialog.exec(), file("out.obj"));
            EXPECT_EQ(SaveScope::current.visibleOnly, scopes[index].visibleOnly);
            EXPECT_EQ(SaveScope::current.selectedOnly, scopes[index].selectedOnly);
        }
        // The next dialog starts at the choice; Cancel keeps it.
        SaveDialog next(nullptr, file("model.obj"), "_Reduced");
        EXPECT_EQ(next.scopeCombo()->currentIndex(), index);
        // Moves to another entry, from 3 round to 0, so that Cancel has a change to discard.
        next.scopeCombo()->setCurrentIndex((index + 1) % 4);
        ModalAnswers answers;
        answers.cancelDialog();
        EXPECT_EQ(next.exec(), QString());
        EXPECT_EQ(SaveScope::current.visibleOnly, scopes[index].visibleOnly);
        EXPECT_EQ(SaveScope::current.selectedOnly, scopes[index].selectedOnly);
    }
}
