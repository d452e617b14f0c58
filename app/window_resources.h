// Registers the window's compiled-in pictures (":/pic/..."). The libraries
// are static, so the program and the tests call this once before the first
// picture is loaded.
#pragma once

void initWindowResources();
