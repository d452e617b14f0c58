// What the tests of the window's commands share: a shown window over a
// fresh settings store, files written into the test's own folder, the log's
// lines, and reading a saved model back.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTextEdit>
#include <QWindow>
#include <cstdio>
#include <memory>

#include "app/document.h"
#include "app/main_window.h"
#include "app/options.h"
#include "app/window_resources.h"
#include "engine/mesh_engine.h"
#include "formats/message_log.h"
#include "formats/model_pipeline.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "panels/log_pane.h"
#include "support/sphere_obj.h"
#include "support/support.h"
#include "tests/app/window_test_support.h"

namespace window_test {

using decimora_test::waitUntil;

inline bool waitForExposed(QWidget* widget) { return decimora_test::waitUntilExposed(widget); }

inline QStringList logLines(Decimora& window) {
    return window.logShell()->textEdit()->toPlainText().split('\n');
}

// A model read back from a file by the program's own readers.
struct ReadBack {
    bool loaded = false;
    std::uint32_t meshes = 0, faces = 0, vertices = 0;
    BoundsRecord bounds{};
    QStringList messages;
};

inline ReadBack readBack(const QString& path) {
    ReadBack result;
    Scene scene;
    std::unique_ptr<MeshEngine> engine(createMeshEngine(1, 1, 0));
    MessageLog log;
    log.initForImport();
    SceneNode* root = nullptr;
    const std::u32string wide = path.toStdU32String();
    result.loaded = importModel(log, wide.c_str(), 1, 0, scene, *engine, &root) == ImportOutcome::Loaded;
    for (const MessageRecord* record = log.first(); record; record = log.next(record))
        result.messages << QString::fromStdString(messageLine(*record, false));
    log.clear();
    if (result.loaded) {
        result.meshes = engine->meshCount();
        result.faces = engine->faceCount();
        result.vertices = engine->vertexCount();
        result.bounds = scene.models->bounds;
    }
    engine->removeAllMeshes();
    scene.clear();
    return result;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        initWindowResources();
        openSettingsStore()->clear();
        // The window's own update check would add its log line to every test's log.
        openSettingsStore()->setValue("updater/check", false);
        dir = QString::fromStdString(decimora_test::makeTempDir());
    }

    std::unique_ptr<Decimora> makeWindow() {
        auto window = std::make_unique<Decimora>();
        window->show();
        EXPECT_TRUE(waitForExposed(window.get()));
        return window;
    }

    QString path(const QString& name) const { return QDir(dir).filePath(name); }

    QString writeFile(const QString& name, const QByteArray& bytes) const {
        QFile out(path(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path(name);
    }

    // A sphere OBJ with the given rings and segments.
    QString sphere(const QString& name, unsigned rings = 8, unsigned segments = 12) const {
        const QString file = path(name);
        std::FILE* out = std::fopen(file.toLocal8Bit().constData(), "w");
        EXPECT_NE(out, nullptr);
        EXPECT_TRUE(decimora_test::writeSphereObj(out, rings, segments));
        std::fclose(out);
        return file;
    }

    // A strip of exactly faces triangles in one mesh.
    QString strip(const QString& name, unsigned faces) const {
        QByteArray text;
        text.reserve(int(faces) * 40);
        for (unsigned i = 0; i < faces + 2; ++i)
            text += "v " + QByteArray::number(i / 2) + " " + QByteArray::number(i % 2) + " 0\n";
        for (unsigned i = 1; i <= faces; ++i)
            text += i % 2 ? "f " + QByteArray::number(i) + " " + QByteArray::number(i + 1) + " " +
                                QByteArray::number(i + 2) + "\n"
                          : "f " + QByteArray::number(i + 1) + " " + QByteArray::number(i) + " " +
                                QByteArray::number(i + 2) + "\n";
        return writeFile(name, text);
    }

    QString dir;
};

}  // namespace window_test
