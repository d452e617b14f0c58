// The main window's view commands: display toggles, themes, backgrounds,
// selection and isolation. None of them changes the model.
#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QMessageBox>
#include <mutex>

#include "app/color_themes.h"
#include "app/document.h"
#include "app/main_window.h"
#include "engine/mesh_engine.h"
#include "panels/scene_tree.h"
#include "view/gl_widget.h"

namespace {

// Changes only the given bit and leaves the others as they were: with flags 0101 and bit 0100, off
// gives 0001 and on gives 0101 again.
void setFlag(std::uint32_t& flags, std::uint32_t bit, bool on) {
    flags = on ? flags | bit : flags & ~bit;
}

// The budget boxes end with the same pointer to where the limit is set.
const char* const kBudgetSetting =
    "\n\nYou can adjust the treshold for the number of triangles to dispaly this Warning in\n"
    "Tools | Preferences | Display | Rendering | Switch to fast rendering";

// Asks whether a costly view mode may be turned on for a model over the
// triangle budget; true for Ok (turn it off again), false for Ignore.
bool budgetSaysOff(QWidget* parent, const QString& title, const char* text, const char* action) {
    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setText(QCoreApplication::translate("Decimora", text));
    box.setInformativeText(
        QCoreApplication::translate("Decimora", action) + QString::fromLatin1(kBudgetSetting));
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Ignore);
    // exec() runs its own event loop and returns only when the box is answered, so the calling
    // toggle slot stays suspended until then.
    return box.exec() == QMessageBox::Ok;
}

}  // namespace

void Decimora::repaint3D() {
    // The revision is reset before update() requests a paint, so the paint that follows finds it
    // reset. Slots that change display state end here instead of painting themselves.
    document->sceneDisplay.displayRevision().set(-1);
    glWidget->update();
}

void Decimora::updateMeshView() {
    repaint3D();
}

void Decimora::updateAllViews() {
    repaint3D();
    refreshAttributes();
}

// The five kinds can be switched only while boundaries are shown at all. Their own flags are left
// alone, so each kind keeps its choice while the master switch is off.
void Decimora::toggleShowAllBoundaries(bool on) {
    document->sceneDisplay.showAllBoundaries = on;
    ActionSet& a = actions;
    for (QAction* kind :
         {a.actionSurfaceBoundaries, a.actionNormalBoundaries, a.actionSmoothingGroupBoundaries,
          a.actionTextureBoundaries, a.actionMaterialBoundaries})
        enableAction(kind, on);
    repaint3D();
}

void Decimora::toggleShowSurfaceBoundaries(bool on) {
    document->sceneDisplay.showSurfaceBoundaries = on;
    repaint3D();
}

void Decimora::toggleShowNormalBoundaries(bool on) {
    document->sceneDisplay.showNormalBoundaries = on;
    repaint3D();
}

void Decimora::toggleShowSmoothingGroupBoundaries(bool on) {
    document->sceneDisplay.showSmoothingGroupBoundaries = on;
    repaint3D();
}

void Decimora::toggleShowTextureBoundaries(bool on) {
    document->sceneDisplay.showTextureBoundaries = on;
    repaint3D();
}

void Decimora::toggleShowMaterialBoundaries(bool on) {
    document->sceneDisplay.showMaterialBoundaries = on;
    repaint3D();
}

void Decimora::toggleShowAlternateMaterialColors(bool on) {
    document->sceneDisplay.alternateMaterialColors = on;
    repaint3D();
}

void Decimora::toggleShowFixedVertices(bool on) {
    document->sceneDisplay.showFixedVertices = on;
    repaint3D();
}

void Decimora::toggleShowBoundingBox(bool on) {
    document->view.showBoundingBox = on;
    repaint3D();
}

void Decimora::toggleDrawMouseHelpBox(bool on) {
    glWidget->setShowHelpBox(on);
    repaint3D();
}

// Colouring depends on back faces being shown, so its action is enabled and disabled along with
// them. The ColoredBackFaces bit itself is kept and applies again when back faces return.
void Decimora::toggleShowBackFaces(bool on) {
    setFlag(document->view.renderState.displayFlags, RenderState::ShowBackFaces, on);
    enableAction(actions.actionColoredBackFaces, on);
    repaint3D();
}

void Decimora::toggleShowColoredBackFaces(bool on) {
    setFlag(document->view.renderState.displayFlags, RenderState::ColoredBackFaces, on);
    repaint3D();
}

void Decimora::toggleShowLighting(bool on) {
    setFlag(document->view.renderState.displayFlags, RenderState::ShowLighting, on);
    repaint3D();
}

void Decimora::toggleShowSelectionWithEdges(bool on) {
    setFlag(document->view.renderState.displayFlags, RenderState::SelectionEdges, on);
    repaint3D();
}

void Decimora::toggleShowSelectionWithSolid(bool on) {
    setFlag(document->view.renderState.displayFlags, RenderState::SelectionSolid, on);
    repaint3D();
}

void Decimora::toggleShowSelectionWithBoxes(bool on) {
    setFlag(document->view.renderState.displayFlags, RenderState::SelectionBoxes, on);
    repaint3D();
}

// Solid, wireframe and vertices: the last of the three that is switched off
// turns another one on through its action, so the view always draws something.
void Decimora::toggleShowSolid(bool on) {
    std::uint32_t& flags = document->view.renderState.displayFlags;
    // A call that finds the bit already as asked ends here, without a repaint or any change to the
    // actions below.
    if (bool(flags & RenderState::ShowFaces) == on)
        return;
    const bool othersOn = flags & (RenderState::ShowVertices | RenderState::ShowWireframe);
    setFlag(flags, RenderState::ShowFaces, on);
    // With only solid on, switching it off leaves none of the three bits set, so no repaint is
    // made here: checking Vertices runs toggleShowVertices(true), which sets its bit and repaints.
    if (on || othersOn)
        repaint3D();
    else
        setChecked(actions.actionVertices, true);
    // Shading, texture and back faces apply to drawn faces only, so their actions follow the solid
    // mode in both branches above.
    ActionSet& a = actions;
    for (QAction* faceMode : {a.actionFlatShading, a.actionSmoothShading, a.actionTexture, a.actionBackFaces})
        enableAction(faceMode, on);
    // Coloured back faces also need the back faces themselves.
    enableAction(a.actionColoredBackFaces, on && (flags & RenderState::ShowBackFaces));
}

// Same scheme as toggleShowSolid, but the fallback is solid: if wireframe was the last mode on,
// checking Solid runs toggleShowSolid(true), which also enables the face actions again.
void Decimora::toggleShowWireframe(bool on) {
    std::uint32_t& flags = document->view.renderState.displayFlags;
    if (bool(flags & RenderState::ShowWireframe) == on)
        return;
    const bool othersOn = flags & (RenderState::ShowFaces | RenderState::ShowVertices);
    setFlag(flags, RenderState::ShowWireframe, on);
    if (on || othersOn)
        repaint3D();
    else
        setChecked(actions.actionSolid, true);
}

void Decimora::toggleShowVertices(bool on) {
    std::uint32_t& flags = document->view.renderState.displayFlags;
    if (bool(flags & RenderState::ShowVertices) == on)
        return;
    const bool othersOn = flags & (RenderState::ShowFaces | RenderState::ShowWireframe);
    setFlag(flags, RenderState::ShowVertices, on);
    if (on || othersOn)
        repaint3D();
    else
        setChecked(actions.actionSolid, true);
}

std::uint64_t Decimora::triangleBudget() const {
    // The setting counts millions of triangles, so 2.5 gives 2,500,000; a fraction of a triangle
    // is cut off. A setting of 0 gives a budget that every face count reaches.
    return static_cast<std::uint64_t>(double(document->options.display.megaTriToLiteViz) * 1e6);
}

void Decimora::toggleShowTexture(bool on) {
    MeshEngine* engine = document->engine;
    // The tests run left to right, so the box appears only when textures are being turned on, the
    // hierarchy has no steps yet and the face count has reached the budget. Turning textures off
    // never asks.
    if (on && engine->simplificationHierarchy().steps() == 0 && engine->faceCount() >= triangleBudget() &&
        budgetSaysOff(this, productTitle,
                      "The mesh has too many triangles for interactive visualization with Textures and "
                      "Sharp Edges before simplification.",
                      "Press OK to turn off Textures or Ignore to proceed with turning it on.")) {
        // Unchecking the action calls this slot again with false. The ShowTextures bit has not
        // been set yet, so that inner call returns at the comparison below and nothing is
        // repainted.
        actions.actionTexture->toggle();
        return;
    }
    std::uint32_t& flags = document->view.renderState.displayFlags;
    if (bool(flags & RenderState::ShowTextures) == on)
        return;
    setFlag(flags, RenderState::ShowTextures, on);
    repaint3D();
}

void Decimora::toggleFlatShading(bool on) {
    // Unlike the texture check, this one ignores the hierarchy, so the question can also come
    // after simplification steps exist.
    if (on && document->engine->faceCount() >= triangleBudget() &&
        budgetSaysOff(this, productTitle,
                      "The mesh has too many triangles for interactive visualization with Flat Shading.",
                      "Press OK to turn off Flat Shading or Ignore to proceed with turning it on.")) {
        // The inner call with false normally finds the bit clear and returns. When
        // toggleSmoothShading led here the bit is already set, so the inner call clears it and
        // checks Smooth again.
        actions.actionFlatShading->toggle();
        return;
    }
    std::uint32_t& flags = document->view.renderState.displayFlags;
    if (bool(flags & RenderState::FlatShading) == on)
        return;
    setFlag(flags, RenderState::FlatShading, on);
    // Flat and smooth share the one FlatShading bit. It is written before the other action
    // changes, so toggleSmoothShading finds its state already in place and returns instead of
    // bouncing back.
    setChecked(actions.actionSmoothShading, !on);
    repaint3D();
}

void Decimora::toggleSmoothShading(bool on) {
    std::uint32_t& flags = document->view.renderState.displayFlags;
    // Smooth means that the FlatShading bit is clear, so the two values differ exactly when
    // nothing has to change: on with the bit clear is already smooth.
    if (on != bool(flags & RenderState::FlatShading))
        return;
    setFlag(flags, RenderState::FlatShading, !on);
    // Flat's slot runs with the budget check when it turns on; it reads the
    // bit already changed, so it only asks.
    setChecked(actions.actionFlatShading, !on);
    repaint3D();
}

void Decimora::resetView() {
    {
        // The lock covers only the fit and is released before the repaint is requested. The mutex
        // is recursive, so a thread that already holds it can come through here.
        std::lock_guard<std::recursive_mutex> lock(document->modelLock);
        document->view.fitToScene(true);
    }
    repaint3D();
}

// The theme slots keep one theme checked: choosing the current theme again
// only unchecks its item.
void Decimora::chooseColorTheme(int index, bool on) {
    if (!on || colorTheme == index)
        return;
    // The old action is looked up before colorTheme is overwritten. Unchecking it runs its slot
    // with false, which ends at the test above.
    QAction* previous = themeAction(colorTheme);
    if (previous)
        previous->setChecked(false);
    colorTheme = static_cast<std::uint8_t>(index);
    // The new palette is derived from the application's present one. applyThemePalette also stores
    // it, so that event() can put it back when the window is activated.
    applyThemePalette(colorThemePalette(QApplication::palette(), index));
    // The background is left alone unless themeSetsBackground is on, and a repaint follows only if
    // colorThemeBackground returns true.
    if (themeSetsBackground && colorThemeBackground(index, document->view.backgroundRgb))
        repaint3D();
}

void Decimora::setColorThemeLight(bool on) {
    chooseColorTheme(ThemeLight, on);
}
void Decimora::setColorThemeDark(bool on) {
    chooseColorTheme(ThemeDark, on);
}
void Decimora::setColorThemeDarkNavy(bool on) {
    chooseColorTheme(ThemeDarkNavy, on);
}
// The slot's name and the theme's differ: this one selects ThemeDarkWine, and the green one below
// selects ThemeDarkJade.
void Decimora::setColorThemeDarkRed(bool on) {
    chooseColorTheme(ThemeDarkWine, on);
}
void Decimora::setColorThemeDarkGreen(bool on) {
    chooseColorTheme(ThemeDarkJade, on);
}
void Decimora::setColorThemeGunMetal(bool on) {
    chooseColorTheme(ThemeGunMetal, on);
}

// Components run from 0 to 1. The presets and the custom colour all end here, overwriting the same
// array that a theme's background uses.
void Decimora::setBackground(float red, float green, float blue) {
    float* rgb = document->view.backgroundRgb;
    rgb[0] = red;
    rgb[1] = green;
    rgb[2] = blue;
    repaint3D();
}

void Decimora::onBGColorWhite() {
    setBackground(1.0f, 1.0f, 1.0f);
}
void Decimora::onBGColorLightGrey() {
    setBackground(0.7f, 0.7f, 0.7f);
}
void Decimora::onBGColorGrey() {
    setBackground(0.5f, 0.5f, 0.5f);
}
void Decimora::onBGColorDarkGrey() {
    setBackground(0.2f, 0.2f, 0.2f);
}
void Decimora::onBGColorBlack() {
    setBackground(0.0f, 0.0f, 0.0f);
}
void Decimora::onBGColorBeige() {
    setBackground(0.78f, 0.7f, 0.6f);
}
void Decimora::onBGColorCerulean() {
    setBackground(0.0f, 0.44f, 0.74f);
}
void Decimora::onBGColorGunMetal() {
    setBackground(0.1f, 0.1f, 0.1f);
}
void Decimora::onBGColorDarkNavy() {
    setBackground(0.04f, 0.07f, 0.1f);
}
void Decimora::onBGColorDarkWine() {
    setBackground(0.1f, 0.07f, 0.07f);
}
void Decimora::onBGColorDarkJade() {
    setBackground(0.07f, 0.1f, 0.07f);
}

void Decimora::onBGColorCustom() {
    const float* rgb = document->view.backgroundRgb;
    // The cast truncates, so the factor lies slightly above 255 to keep a stored k/255 from
    // falling to k-1 through rounding. 51/255 gives about 51.0002 and so 51; 1.0 gives 255.
    auto byte = [](float v) { return int(v * 255.001f); };
    const QColor current(byte(rgb[0]), byte(rgb[1]), byte(rgb[2]), 255);
    const QColor chosen = QColorDialog::getColor(current, this);
    // Cancelling the dialog returns an invalid colour, and the background then stays as it is.
    if (!chosen.isValid())
        return;
    setBackground(chosen.red() / 255.0f, chosen.green() / 255.0f, chosen.blue() / 255.0f);
}

void Decimora::onSlowRendering(float) {}

void Decimora::clearSelection() {
    if (workspace)
        workspace->clearSelection();
}

void Decimora::selectionIsolate() {
    // Only "Models" selected, or nothing: there is nothing to isolate.
    if (workspace && workspace->isolateSelection())
        switchIsolation(true);
}

void Decimora::selectionBackFromIsolation() {
    // The workspace goes back first, so the view is reset for the restored scene. Without a
    // workspace the view and the actions still leave isolation.
    if (workspace)
        workspace->backFromIsolation();
    switchIsolation(false);
}

// The view's side of isolating and coming back: a new scene to fit, the
// pick mode left, the back icon shown or gone, and the two actions swapped.
void Decimora::switchIsolation(bool isolated) {
    document->sceneDisplay.clearPickMode();
    // repaint3D resets only the display revision; the scene revision is reset here as well because
    // the set of shown objects has changed.
    document->sceneDisplay.sceneRevision().set(-1);
    glWidget->setIsolationMode(isolated);
    repaint3D();
    // Exactly one of the two actions is enabled at a time, so isolating cannot be started twice
    // from the menu.
    enableAction(actions.actionIsolateSelection, !isolated);
    enableAction(actions.actionBackFromIsolation, isolated);
}
