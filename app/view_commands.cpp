// The main window's view commands: display toggles, themes, backgrounds,
// selection and isolation. None of them changes the model.
#include <QAction>

#include "app/document.h"
#include "app/main_window.h"
#include "view/gl_widget.h"

namespace {

void setFlag(std::uint32_t& flags, std::uint32_t bit, bool on) {
    flags = on ? flags | bit : flags & ~bit;
}

}  // namespace

void Decimora::repaint3D() {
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

// The theme slots keep one theme checked; the palettes and backgrounds of
// the themes are applied here once they are defined.
void Decimora::chooseColorTheme(int index, bool on) {
    if (!on || colorTheme == index)
        return;
    QAction* previous = themeAction(colorTheme);
    colorTheme = static_cast<std::uint8_t>(index);
    if (previous)
        previous->setChecked(false);
}

void Decimora::setColorThemeLight(bool on) {
    chooseColorTheme(1, on);
}
void Decimora::setColorThemeDark(bool on) {
    chooseColorTheme(2, on);
}
void Decimora::setColorThemeDarkNavy(bool on) {
    chooseColorTheme(3, on);
}
void Decimora::setColorThemeDarkRed(bool on) {
    chooseColorTheme(4, on);
}
void Decimora::setColorThemeDarkGreen(bool on) {
    chooseColorTheme(5, on);
}
void Decimora::setColorThemeGunMetal(bool on) {
    chooseColorTheme(6, on);
}

// Not yet part of the program: their actions stay disabled.
void Decimora::toggleShowSolid(bool) {}
void Decimora::toggleShowWireframe(bool) {}
void Decimora::toggleShowVertices(bool) {}
void Decimora::toggleShowTexture(bool) {}
void Decimora::toggleFlatShading(bool) {}
void Decimora::toggleSmoothShading(bool) {}
void Decimora::resetView() {}
void Decimora::clearSelection() {}
void Decimora::selectionIsolate() {}
void Decimora::selectionBackFromIsolation() {}
void Decimora::onBGColorWhite() {}
void Decimora::onBGColorLightGrey() {}
void Decimora::onBGColorGrey() {}
void Decimora::onBGColorDarkGrey() {}
void Decimora::onBGColorBlack() {}
void Decimora::onBGColorBeige() {}
void Decimora::onBGColorCerulean() {}
void Decimora::onBGColorGunMetal() {}
void Decimora::onBGColorDarkNavy() {}
void Decimora::onBGColorDarkWine() {}
void Decimora::onBGColorDarkJade() {}
void Decimora::onBGColorCustom() {}

void Decimora::onSlowRendering(float) {}
