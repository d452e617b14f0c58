// The main window's model commands. Not yet part of the program: their
// actions stay disabled until each command is built here.
#include "app/main_window.h"

void Decimora::simplify() {}
void Decimora::toggleFixVertices(bool) {}
void Decimora::toggleFixBoundaries(bool) {}
void Decimora::togglePreventUVFoldovers(bool) {}
void Decimora::togglePreventXYFoldovers(bool) {}
void Decimora::computeNormals() {}
void Decimora::toggleAutoUpdateNormals(bool) {}
void Decimora::joinVertices() {}
void Decimora::joinNormals() {}
void Decimora::joinUVs() {}
void Decimora::eliminateTJunctions() {}
void Decimora::discardNormals() {}
void Decimora::discardUVs() {}
void Decimora::discardSmoothingGroups() {}
void Decimora::selectUnits() {}
void Decimora::testWatertightness() {}
