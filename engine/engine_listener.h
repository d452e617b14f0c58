// The application's listener on the engine. The engine and the hierarchy
// store and copy the pointer; nothing in the engine calls it.
#pragma once

class EngineListener {
public:
    virtual ~EngineListener() = default;
};
