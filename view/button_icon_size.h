// The installed style's button-icon pixel metric, recorded by the main window
// once its style is installed; overlay and point sizes scale by it / 16.
#pragma once

extern int buttonIconSize;
