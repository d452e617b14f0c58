// OBJ import: see obj_reader.h. The run as a whole: the file read in
// windows (obj_reader_chunks.cpp) of statements (obj_reader_statements.cpp),
// the clean-up after the parse, then the build (obj_reader_build.cpp).
#include "formats/obj_reader.h"

#include <cstring>

#include "formats/message_log.h"
#include "model/scene_node.h"
#include "runtime/file_reader.h"
#include "runtime/progress_record.h"
#include "runtime/string.h"
#include "runtime/tag.h"
#include "runtime/text_lines.h"

template <class Real>
ObjReader<Real>::ObjReader(const ObjImportOptions& options, MessageSink* sink, ProgressRecord* progress)
    : options(options), sink(sink), progress(progress) {}

template <class Real>
ObjReader<Real>::~ObjReader() {
    for (std::uint32_t i = 0; i < objects.count(); ++i)
        delete objects[i];
    // A root still held here was never handed to the caller.
    delete root;
}

template <class Real>
void ObjReader<Real>::splitWords(const char* begin, const char* end, GroupNameList& list) {
    list.clear();
    const char* p = begin;
    while (p < end) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        const char* wordEnd = p;
        while (wordEnd < end && *wordEnd != ' ')
            ++wordEnd;
        list.append(p, wordEnd);
        p = wordEnd;
    }
}

template <class Real>
bool ObjReader<Real>::countMessage(std::uint16_t number) {
    return messageCounters[number]++ < 10;
}

template <class Real>
void ObjReader<Real>::message(std::uint16_t number, std::int32_t line, std::int32_t severity) {
    if (countMessage(number) && sink)
        sink->report(number, line, severity);
}

template <class Real>
void ObjReader<Real>::cleanUp() {
    for (std::uint32_t i = 0; i < objects.count(); ++i) {
        ObjObject* object = objects[i];
        for (std::uint32_t g = 0; g < object->groups.count(); ++g) {
            Array<ObjFaceSet*>& sets = object->groups[g]->faceSets;
            if (sets.count() > 0 && sets[sets.count() - 1]->triangleCount == 0) {
                delete sets[sets.count() - 1];
                sets.removeLast();
            }
        }
        Array<ObjGroup*>& groups = object->groups;
        if (groups.count() > 0 && groups[groups.count() - 1]->faceSets.count() == 0) {
            delete groups[groups.count() - 1];
            groups.removeLast();
        }
        object->groupsByName.release();
    }
    objectsByName_.release();
    currentObject = nullptr;
    currentGroup = nullptr;
    currentFaceSet = nullptr;
}

template <class Real>
SceneNode* ObjReader<Real>::import(const char32_t* path) {
    if (!parse(path))
        return nullptr;
    buildMeshes();
    if (errorFlag || outOfMemory)
        return nullptr;
    SceneNode* model = root;
    root = nullptr;
    materialsGroup = nullptr;
    notFoundNode = nullptr;
    return model;
}

template <class Real>
bool ObjReader<Real>::parse(const char32_t* path) {
    // The windows are read by positional reads, their parts side by side.
    FileReader reader;
    reader.openDirect(WString(path));
    if (reader.atEnd()) {
        if (countMessage(ObjCannotOpen) && sink)
            sink->reportWString(ObjCannotOpen, 0, path, ObjSkipSeverity);
        return false;
    }

    std::uint32_t directoryLength = 0;
    for (std::uint32_t i = 0; path[i]; ++i) {
        if (path[i] == U'/' || path[i] == U'\\')
            directoryLength = i + 1;
    }
    if (!WString(path + directoryLength).toUtf8(fileName))
        fileName = String();
    root = new GroupNode;
    if (!root)
        return false;
    root->name = fileName;

    ObjObject* object = newObject();
    ObjGroup* group = object ? newGroup(object) : nullptr;
    if (!group || !newFaceSet(group, currentMaterial))
        return false;
    currentObject = object;
    currentGroup = group;
    currentFaceSet = group->faceSets[0];

    if (progress) {
        progress->startOperation("Importing input file...", nullptr, 0);
        progress->startStage("Reading input file", makeTag("IOFR"), "%s: %u kB of %u kB done",
                             std::uint32_t(reader.fileSize() / 1024));
    }

    // The text is read in windows cut at clean line ends; each window is
    // parsed in pieces side by side and the pieces are merged in file order.
    path_ = path;
    directoryLength_ = directoryLength;
    Array<char> buffer;
    const std::uint32_t windowBytes = parseWindowBytes > 0 ? parseWindowBytes : 1;
    std::uint32_t window = windowBytes;
    std::uint32_t carried = 0;
    std::uint32_t lineBase = 0;
    std::uint64_t windowStart = 0;
    std::uint64_t readTo = 0;
    bool readFailed = false;
    while (!outOfMemory) {
        // No larger than what the file still holds; sized, not only
        // reserved, so that growing it keeps the carried bytes, but not
        // filled: the file's bytes are read over it.
        const std::uint64_t left = reader.fileSize() > readTo ? reader.fileSize() - readTo : 0;
        const std::uint32_t wanted = left < window ? std::uint32_t(left) : window;
        if (!buffer.resizeUnwritten(carried + wanted + 1)) {
            outOfMemory = true;
            break;
        }
        char* text = buffer.data();
        const std::uint32_t got = reader.readAtInParts(readTo, text + carried, wanted);
        readTo += got;
        // The data stopped before the end of the file.
        readFailed = got < wanted;
        const std::uint32_t filled = carried + got;
        const bool last = readTo >= reader.fileSize() || got < window;
        char* cut = text + filled;
        if (!last) {
            cut = const_cast<char*>(TextLines::lastCleanCut(text, text + filled));
            if (cut == text) {
                // One line fills the whole window: read on with a larger one.
                carried = filled;
                if (window > 0x7FFFFFFFu - carried) {
                    outOfMemory = true;
                    break;
                }
                window *= 2;
                continue;
            }
        }
        text[filled] = 0;
        parseWindow(text, cut, lineBase, windowStart);
        if (last)
            break;
        carried = std::uint32_t(text + filled - cut);
        windowStart += std::uint64_t(cut - text);
        std::memmove(text, cut, carried);
        window = windowBytes;
    }
    buffer.release();
    for (Piece* piece : pieces_)
        delete piece;
    pieces_.release();
    positionRoom_.release();
    triangleRoom_.release();
    lineScratch_.release();
    path_ = nullptr;
    if (outOfMemory)
        return false;
    if (readFailed) {
        // The data stopped before the end of the file: what was read is not
        // the model, so nothing of it is kept.
        if (countMessage(ObjCannotOpen) && sink)
            sink->reportWString(ObjCannotOpen, 0, path, ObjSkipSeverity);
        return false;
    }

    cleanUp();
    singleMesh = !options.split || objects.count() == 1;
    if (positionCount == 0) {
        message(ObjNoVertices, 0, ObjSkipSeverity);
        return false;
    }
    return true;
}

template class ObjReader<float>;
template class ObjReader<double>;
