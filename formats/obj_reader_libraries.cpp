// The material libraries an OBJ file names ("mtllib"): each read once per
// import through the registry's MTL importer, into the "Materials" group that
// stands first under the model's root.
#include "formats/format_registry.h"
#include "formats/message_log.h"
#include "formats/obj_reader.h"
#include "model/scene_node.h"
#include "runtime/string.h"
#include "runtime/tag.h"

template <class Real>
void ObjReader<Real>::loadMaterialLibrary(const char32_t* directory, std::uint32_t directoryLength,
                                          const char* text) {
    struct Word {
        const char* begin;
        const char* end;
    };
    auto isSeparator = [](char c) { return c == ' ' || c == '\t'; };
    auto namesLibrary = [](const Word& w) {
        const char* dot = nullptr;
        for (const char* q = w.begin; q < w.end; ++q) {
            if (*q == '.')
                dot = q;
        }
        if (!dot || w.end - dot != 4)
            return false;
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        return lower(dot[1]) == 'm' && lower(dot[2]) == 't' && lower(dot[3]) == 'l';
    };

    Array<Word> words;
    std::uint32_t libraryWords = 0;
    std::uint32_t lastLibrary = 0;
    for (const char* p = text; *p;) {
        if (isSeparator(*p)) {
            ++p;
            continue;
        }
        Word w{p, p};
        while (*w.end && !isSeparator(*w.end))
            ++w.end;
        p = w.end;
        if (!words.append(w))
            return;
        if (namesLibrary(w)) {
            ++libraryWords;
            lastLibrary = words.count() - 1;
        }
    }
    if (libraryWords == 1 && words.count() >= 2 && lastLibrary == words.count() - 1) {
        // One file whose name holds blanks: from the first word to the end of
        // the last, so trailing blanks do not become part of the name.
        Word whole{words[0].begin, words[lastLibrary].end};
        words.clear();
        words.append(whole);
    }

    for (std::uint32_t i = 0; i < words.count(); ++i) {
        const Word& w = words[i];
        if (!namesLibrary(w))
            continue;
        std::uint32_t length = std::uint32_t(w.end - w.begin);
        WString wideName;
        if (!WString::fromUtf8(w.begin, std::int32_t(length), wideName))
            continue;
        bool absolute = w.begin[0] == '/' || w.begin[0] == '\\' || (length > 1 && w.begin[1] == ':');
        WString path;
        if (!absolute)
            path = WString(directory, std::int32_t(directoryLength));
        if (!path.append(wideName)) {
            outOfMemory = true;
            return;
        }
        String key;
        if (path.toUtf8(key)) {
            if (librariesByPath_.find(libraryPaths_.count(), key.chars(), std::uint32_t(key.length()),
                                      [&](std::uint32_t k) -> const String& { return libraryPaths_[k]; }) >=
                0)
                continue;
            libraryPaths_.append(key);
        }

        SceneNode* node;
        {
            // The library's messages reach this import's log when the nested
            // log is destroyed. The forced key keeps a library from ever being
            // read by a model importer, whatever its name.
            MessageLog nested;
            nested.initNested(sink);
            node = FormatRegistry::importFile(nested, "mtl", path.chars(), 1, 0);
        }
        if (!node)
            continue;
        if (node->tag != kTagMaterialsNode) {
            delete node;
            continue;
        }
        node->name = String(w.begin, length);
        if (!makeMaterialsGroup() || !SceneNode::addChild(materialsGroup, node)) {
            delete node;
            outOfMemory = true;
            return;
        }
    }
}

template <class Real>
bool ObjReader<Real>::makeMaterialsGroup() {
    if (materialsGroup)
        return true;
    GroupNode* group = new GroupNode;
    if (!group)
        return false;
    group->name = String("Materials");
    if (!SceneNode::insertChildFirst(root, group)) {
        delete group;
        return false;
    }
    materialsGroup = group;
    return true;
}

template void ObjReader<float>::loadMaterialLibrary(const char32_t*, std::uint32_t, const char*);
template void ObjReader<double>::loadMaterialLibrary(const char32_t*, std::uint32_t, const char*);
template bool ObjReader<float>::makeMaterialsGroup();
template bool ObjReader<double>::makeMaterialsGroup();
