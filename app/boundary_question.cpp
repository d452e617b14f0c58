/*
 * Decides whether to ask before a build and words the question. Each kind's share of the edges is
 * compared with one half, and the resulting three flags steer everything after that: they fill two
 * parallel lists, of kinds and of commands, which are joined into the texts. When no flag is set,
 * the caller gets a default result with ask false and empty texts.
 */
#include "app/boundary_question.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("Decimora", text);
}

// "a", "a and b", "a, b and c".
QString listed(const QStringList& items) {
    // value(0) yields an empty string for an empty list, where first() would not be allowed.
    if (items.size() <= 1)
        return items.value(0);
    return QStringList(items.mid(0, items.size() - 1)).join(", ") + " and " + items.last();
}

}  // namespace

BoundaryQuestion boundaryQuestion(std::uint32_t edges, std::uint32_t normalEdges, std::uint32_t uvEdges,
                                  std::uint32_t smoothingEdges, bool showAllBoundaries) {
    BoundaryQuestion question;
    // Returning here also keeps the shares below from dividing by zero.
    if (edges == 0)
        return question;
    const float e = float(edges);
    // Strictly more than half: 50 of 100 edges do not count, 51 do.
    const bool normals = float(normalEdges) / e > 0.5f;
    const bool uvs = float(uvEdges) / e > 0.5f;
    const bool groups = float(smoothingEdges) / e > 0.5f;
    if (!normals && !uvs && !groups)
        return question;
    question.ask = true;

    QStringList kinds, commands;
    // Kind and command are added in the same branch, so both lists keep the same order.
    if (uvs) {
        kinds << tr("texture coordinates");
        commands << tr("'Join texture coordinates'");
    }
    if (normals) {
        kinds << tr("normals");
        commands << tr("'Join normals'");
    }
    if (groups) {
        kinds << tr("smoothing groups");
        commands << tr("'Discard Smoothing Groups'");
    }
    question.text = tr("The model has too many ") + listed(kinds) + tr(" boundaries.\n") +
                    tr("Its simplification is limited, since all the boundaries will be preserved.");

    QString info;
    if (!showAllBoundaries)
        info += tr("Please inspect the boundaries by turning on 'Show Boundaries'.\n\n");
    info += tr("The model has probably ");
    if (normals || uvs) {
        info += tr("unoptimized (duplicated)");
        if (normals) {
            info += tr(" normals");
            if (uvs)
                info += tr(" and") + tr(" texture coordinates");
        } else {
            info += tr(" texture coordinates");
        }
        // With normals and groups set this gives "unoptimized (duplicated) normals, and
        // unnecessarily different smoothing groups".
        if (groups)
            info += tr(", and ") + tr("unnecessarily different smoothing groups");
    } else {
        info += tr("unnecessarily different smoothing groups");
    }
    info += tr(".\n");
    info += tr("To solve this, apply ") + listed(commands) + tr(" from Menu/Tools.\n\n");
    info += tr("Would you like to simplify the model anyway?\n");
    question.informativeText = info;
    return question;
}
