// decimora-source-rules: checks the rules of the code base that no compiler
// enforces, over the source tree given as its argument.
//  - Layering: runtime <- model <- engine <- formats <- view <- panels <- app.
//    A file includes no header of a folder above its own. Of app/, view/ sees
//    only the interfaces that app/ implements for the window (document
//    access, log sink), and panels/ those and the plain options record.
//  - The four lower folders are free of Qt, except the texture image readers
//    in formats/images/.
//  - The format registry knows the handlers only through their interface:
//    of formats/, its own files include only the handler interface and the
//    message log. Filling its lists is the job of standard_formats.cpp.
//  - No function-local static container (Array, String, std::vector, ...)
//    in the four lower folders: the GUI thread, the worker and the file
//    stream threads all run that code. Scratch belongs to an object, is
//    local, or is thread_local.
//  - In engine/ and model/, prefetch calls stand only in *_prefetch.h
//    files, so that the cache schedule is kept apart from the algorithms it
//    serves.
// Prints every breach as file:line: what, and exits 1 when there is one.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Folder {
    const char* name;
    int layer;
    bool qtFree;
};

const Folder kFolders[] = {{"runtime", 0, true}, {"model", 1, true}, {"engine", 2, true},
                           {"formats", 3, true}, {"view", 4, false}, {"panels", 5, false},
                           {"app", 6, false}};

const Folder* folderNamed(const std::string& name) {
    for (const Folder& f : kFolders)
        if (name == f.name)
            return &f;
    return nullptr;
}

// What a folder below app/ may see of it: the header-only interfaces that
// app/ implements for the window, and for panels/ the options record that
// the preference pages edit.
bool mayIncludeOfApp(const Folder& own, const std::string& header) {
    if (header == "app/document_access.h" || header == "app/log_sink.h")
        return true;
    return own.name == std::string("panels") && header == "app/options.h";
}

bool isRegistryFile(const std::string& file) {
    return file == "formats/format_registry.h" || file == "formats/format_registry.cpp";
}

// What the registry's files may include of formats/: no handler.
bool registryMayInclude(const std::string& header) {
    return header == "formats/format_registry.h" || header == "formats/format_handler.h" ||
           header == "formats/message_log.h";
}

// The text with comments, string and character literals blanked, line
// breaks kept so that line numbers still hold.
std::string codeOnly(const std::string& text) {
    std::string out = text;
    enum { Code, Line, Block, Str, Chr } state = Code;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = text[i];
        const char n = i + 1 < text.size() ? text[i + 1] : 0;
        switch (state) {
            case Code:
                if (c == '/' && n == '/')
                    state = Line;
                else if (c == '/' && n == '*')
                    state = Block;
                else if (c == '"')
                    state = Str;
                else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1]))))
                    state = Chr;  // not a digit separator
                else
                    continue;
                if (state == Line || state == Block)
                    out[i] = ' ';
                continue;
            case Line:
                if (c == '\n')
                    state = Code;
                else
                    out[i] = ' ';
                continue;
            case Block:
                if (c == '*' && n == '/') {
                    out[i] = out[i + 1] = ' ';
                    ++i;
                    state = Code;
                } else if (c != '\n') {
                    out[i] = ' ';
                }
                continue;
            case Str:
            case Chr:
                if (c == '\\') {
                    out[i] = ' ';
                    if (i + 1 < out.size() && text[i + 1] != '\n')
                        out[++i] = ' ';
                } else if (c == (state == Str ? '"' : '\'')) {
                    state = Code;
                } else if (c != '\n') {
                    out[i] = ' ';
                }
                continue;
        }
    }
    return out;
}

// Lines of the code (comments and literals blanked) that declare a static
// container inside a function body. A brace opens a function scope when the
// text since the last ';', '{' or '}' has a parenthesis (a function head, a
// control statement, a lambda), a type or namespace scope when it names
// class, struct, union, enum or namespace, and otherwise the kind of the
// scope around it.
std::vector<int> localStaticContainers(const std::string& code) {
    static const std::regex containerStatic(
        R"(^\s*static\s+(inline\s+)?(const\s+)?(Array\s*<|String\b|WString\b|std::(vector|string|basic_string|map|unordered_map|multimap|set|unordered_set|deque|list)\b))");
    static const std::regex typeHead(R"(\b(class|struct|union|enum|namespace)\b)");
    std::vector<int> found;
    std::vector<bool> scopes;  // true: inside a function
    std::string statement;
    int line = 1, statementLine = 1;
    auto inFunction = [&] { return std::find(scopes.begin(), scopes.end(), true) != scopes.end(); };
    // A statement ends at ';' or, for a braced initialiser or a scope, at '{'.
    auto endStatement = [&] {
        if (inFunction() && statement.find("thread_local") == std::string::npos &&
            std::regex_search(statement, containerStatic))
            found.push_back(statementLine);
        statement.clear();
    };
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '\n')
            ++line;
        if (statement.find_first_not_of(" \t\n") == std::string::npos)
            statementLine = line;
        if (c == '{') {
            const bool head = statement.find('(') != std::string::npos;
            const bool type = !head && std::regex_search(statement, typeHead);
            const bool function = head || (!type && inFunction());
            endStatement();
            scopes.push_back(function);
        } else if (c == '}') {
            if (!scopes.empty())
                scopes.pop_back();
            statement.clear();
        } else if (c == ';') {
            endStatement();
        } else if (c == '#' && statement.find_first_not_of(" \t\n") == std::string::npos) {
            // A preprocessor line is no part of a statement.
            const std::size_t end = code.find('\n', i);
            i = (end == std::string::npos ? code.size() : end) - 1;
        } else {
            statement += c;
        }
    }
    return found;
}

// Lines of the code (comments and literals blanked) that call
// __builtin_prefetch.
std::vector<int> prefetchCalls(const std::string& code) {
    static const std::regex call(R"(\b__builtin_prefetch\s*\()");
    std::vector<int> found;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), call); it != std::sregex_iterator(); ++it)
        found.push_back(1 + static_cast<int>(std::count(code.begin(), code.begin() + it->position(), '\n')));
    return found;
}

bool holdsCacheSchedule(const fs::path& relative) {
    const std::string name = relative.filename().string();
    const std::string suffix = "_prefetch.h";
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: decimora-source-rules SOURCE_ROOT\n");
        return 2;
    }
    const fs::path root = argv[1];
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    int breaches = 0;
    std::vector<fs::path> files;
    for (const Folder& folder : kFolders) {
        const fs::path dir = root / folder.name;
        if (!fs::is_directory(dir))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".hpp" || ext == ".inl"))
                files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const fs::path relative = fs::relative(file, root);
        const Folder& own = *folderNamed(relative.begin()->string());
        const bool imageReader = relative.string().rfind("formats/images/", 0) == 0;
        const bool registry = isRegistryFile(relative.string());
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string code = codeOnly(text);
        // Includes are read from the raw text: the blanking empties their quotes.
        int line = 0;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            ++line;
            const std::string l = text.substr(start, end - start);
            std::smatch m;
            // Only include lines that are code, not ones in a comment.
            if (code.compare(start, 1, text, start, 1) == 0 && std::regex_search(l, m, include)) {
                const std::string target = m[2].str();
                const std::string top = target.substr(0, target.find('/'));
                const Folder* other = target.find('/') == std::string::npos ? nullptr : folderNamed(top);
                if (m[1].str() == "\"" && other && other->layer > own.layer &&
                    !(top == "app" && mayIncludeOfApp(own, target))) {
                    std::printf("%s:%d: includes %s of the higher folder %s/\n", relative.c_str(), line,
                                target.c_str(), other->name);
                    ++breaches;
                }
                if (m[1].str() == "\"" && registry && top == "formats" && !registryMayInclude(target)) {
                    std::printf(
                        "%s:%d: the registry includes %s: it knows the handlers only as FormatHandler\n",
                        relative.c_str(), line, target.c_str());
                    ++breaches;
                }
                if (m[1].str() == "<" && own.qtFree && !imageReader && target.size() > 1 &&
                    target[0] == 'Q') {
                    std::printf("%s:%d: includes the Qt header %s outside formats/images/\n",
                                relative.c_str(), line, target.c_str());
                    ++breaches;
                }
            }
            start = end + 1;
        }
        if (own.qtFree) {
            for (int at : localStaticContainers(code)) {
                std::printf("%s:%d: a function-local static container is scratch shared between threads\n",
                            relative.c_str(), at);
                ++breaches;
            }
        }
    }
    for (const fs::path& file : files) {
        const fs::path relative = fs::relative(file, root);
        if ((*relative.begin() != "engine" && *relative.begin() != "model") || holdsCacheSchedule(relative))
            continue;
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (int at : prefetchCalls(codeOnly(text))) {
            std::printf("%s:%d: a prefetch call outside a *_prefetch.h file\n", relative.c_str(), at);
            ++breaches;
        }
    }
    std::printf("%zu files checked, %d breaches\n", files.size(), breaches);
    return breaches ? 1 : 0;
}
