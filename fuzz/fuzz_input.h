// What the fuzz targets share: the readers take paths, so every input is
// written to a file in a folder of the process's own, and every message a
// reader reports is turned into its log line as the window would show it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "formats/message_log.h"
#include "formats/model_pipeline.h"

namespace fuzz {

class InputFolder {
public:
    InputFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/decimora-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()))
            dir_ = pattern;
    }
    ~InputFolder() {
        std::error_code ignored;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ignored);
    }

    // Writes bytes as name in the folder and returns its path as the readers
    // take it; an empty path when the file cannot be written.
    std::u32string write(const char* name, std::string_view bytes) const {
        const std::string path = dir_ + "/" + name;
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (!out)
            return {};
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        if (std::fclose(out) != 0 || !ok)
            return {};
        return std::u32string(path.begin(), path.end());
    }

    void remove(const char* name) const { ::unlink((dir_ + "/" + name).c_str()); }

private:
    std::string dir_;
};

// The folder of this process, removed when it exits normally.
inline const InputFolder& inputFolder() {
    static InputFolder folder;
    return folder;
}

// Every record's log line, so that formatting a message with its payload
// (names and numbers taken from the file) runs too.
inline std::size_t formatMessages(const MessageLog& log) {
    std::size_t length = 0;
    for (const MessageRecord* r = log.first(); r; r = log.next(r))
        length += messageLine(*r, false).size();
    return length;
}

inline std::string_view bytesOf(const std::uint8_t* data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz
