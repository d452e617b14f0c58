// What a drag or a drop onto the main window carries.
#pragma once

#include <QString>

class QMimeData;

// The path of the model file that data carries, or "": exactly one local
// file URL naming an existing file (not a directory) with the suffix obj,
// ply, stl or wrl in any case. A path that names nothing is tried once more
// without its first character.
QString droppedModelFile(const QMimeData* data);
