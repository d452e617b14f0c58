// The enable and check rules of the main window's actions as the window
// moves between no model, a model loaded and a hierarchy built.
#include <QAction>

#include "app/document.h"
#include "app/main_window.h"
#include "engine/mesh_engine.h"

// Finds the action's row by object name. An action outside the table has nothing to wait for and
// counts as available. One that needs an engine operation is available only while a document with
// an engine exists and that engine provides the operation, so the answer can change during a
// session.
bool Decimora::isAvailable(const QAction* action) const {
    const ActionSet::Entry* entry = ActionSet::entryFor(action->objectName().toLatin1().constData());
    if (!entry)
        return true;
    switch (entry->needs) {
        case ActionSet::Needs::Nothing:
            return true;
        case ActionSet::Needs::Command:
            return false;
        case ActionSet::Needs::EngineOperation:
            return document && document->engine &&
                   document->engine->provides(static_cast<MeshEngine::Operation>(entry->operation));
    }
    return false;
}

// With on true and an engine that lacks the operation, the property holds true while the action
// stays disabled.
void Decimora::enableAction(QAction* action, bool on) {
    // The rules' verdict is kept, so that it can be told apart from an
    // action that waits for its command.
    action->setProperty("ruleEnabled", on);
    action->setEnabled(on && isAvailable(action));
}

// Answers from the rules alone, without regard to availability. Before the first enableAction()
// call there is no property, so the table's initial state counts, or the action's present state if
// it has no row.
bool Decimora::ruleEnables(const QAction* action) const {
    const QVariant verdict = action->property("ruleEnabled");
    if (verdict.isValid())
        return verdict.toBool();
    const ActionSet::Entry* entry = ActionSet::entryFor(action->objectName().toLatin1().constData());
    return entry ? entry->enabled : action->isEnabled();
}

// Requires a document, which the last line writes to. It mirrors enterHierarchyMode(): a change to
// one list of actions usually belongs in the other.
void Decimora::leaveHierarchyMode() {
    ActionSet& a = actions;
    for (QAction* action : {a.actionBuild, a.actionJoinVertices, a.actionJoinNormals, a.actionJoinUVs,
                            a.actionEliminateTJunctions, a.actionDiscardNormals, a.actionDiscardUVs,
                            a.actionDiscardSmoothingGroups, a.actionWatertightnessTest, a.actionUnits})
        enableAction(action, true);
    // Unchecking runs the toggle, which would enable Update Normals again.
    setChecked(a.actionAutoUpdateNormals, false);
    enableAction(a.actionAutoUpdateNormals, false);
    enableAction(a.actionUpdateNormals, false);
    setPanelEnabled(false);
    document->sceneDisplay.hierarchyMode = 0;
}

// Building and the mesh tools are off while a hierarchy exists; the normal updates and the panel
// are on.
void Decimora::enterHierarchyMode() {
    ActionSet& a = actions;
    enableAction(a.actionAutoUpdateNormals, true);
    enableAction(a.actionUpdateNormals, true);
    for (QAction* action : {a.actionBuild, a.actionJoinVertices, a.actionJoinNormals, a.actionJoinUVs,
                            a.actionEliminateTJunctions, a.actionDiscardNormals, a.actionDiscardUVs,
                            a.actionDiscardSmoothingGroups, a.actionWatertightnessTest, a.actionUnits})
        enableAction(action, false);
    setChecked(a.actionLockVertices, false);
    setPanelEnabled(true);
    document->sceneDisplay.hierarchyMode = 1;
}

// Leaves hierarchy mode first, so the settings below have the last word.
void Decimora::resetActionsAfterLoad() {
    ActionSet& a = actions;
    leaveHierarchyMode();
    enableAction(a.actionWatertightnessTest, true);
    enableAction(a.actionIsolateSelection, true);
    enableAction(a.actionBackFromIsolation, false);
    for (QAction* kind :
         {a.actionSurfaceBoundaries, a.actionNormalBoundaries, a.actionSmoothingGroupBoundaries,
          a.actionTextureBoundaries, a.actionMaterialBoundaries})
        setChecked(kind, true);
    setChecked(a.actionLockVertices, false);
    setChecked(a.actionLockedVertices, true);
}

// The numbers do not follow the menu: Gun Metal is third there but 6 here, and 3 is Dark Navy.
// Other numbers, 0 included, give null, which callers must handle.
QAction* Decimora::themeAction(int index) const {
    switch (index) {
        case 1:
            return actions.actionThemeLight;
        case 2:
            return actions.actionThemeDark;
        case 3:
            return actions.actionThemeDarkNavy;
        case 4:
            return actions.actionThemeDarkWine;
        case 5:
            return actions.actionThemeDarkJade;
        case 6:
            return actions.actionThemeGunMetal;
        default:
            return nullptr;
    }
}
