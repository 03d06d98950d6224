#include "QuandrilCore/Platform/FileSystem/DesktopEntry.h"

#include "QuandrilCore/Platform/Basics/Unicode.h"
#include "QuandrilCore/Platform/FileSystem/Files.h"

namespace Quandril::Platform {

namespace {

// The escapes a string value may hold: \s \n \t \r \\; any other backslash stays as written.
std::string unescaped(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[i + 1]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += value[i];
            continue;
        }
        ++i;
    }
    return out;
}

bool isTrue(const std::map<std::string, std::string>& keys, const std::string& key)
{
    auto found = keys.find(key);
    return found != keys.end() && found->second == "true";
}

std::string valueOf(const std::map<std::string, std::string>& keys, const std::string& key)
{
    auto found = keys.find(key);
    return found == keys.end() ? std::string {} : unescaped(found->second);
}

} // namespace

std::optional<KeyFileGroups> keyFileGroups(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos || !isValidUTF8(text))
        return std::nullopt;
    KeyFileGroups groups;
    std::map<std::string, std::string>* keys = nullptr; // of the group being read; null when told before
    bool anyGroup = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = blanksTrimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return std::nullopt;
            anyGroup = true;
            // A group given twice is a broken file; its first telling counts.
            const auto [group, fresh] = groups.try_emplace(std::string(line.substr(1, line.size() - 2)));
            keys = fresh ? &group->second : nullptr;
            continue;
        }
        const std::size_t equals = line.find('=');
        // A key before any group, or a line that is neither, is no key file.
        if (!anyGroup || equals == std::string_view::npos || equals == 0)
            return std::nullopt;
        if (keys)
            keys->emplace(std::string(blanksTrimmed(line.substr(0, equals))),
                          std::string(blanksTrimmed(line.substr(equals + 1))));
    }
    return groups;
}

std::optional<std::map<std::string, std::string>> keyFileGroup(std::string_view text, std::string_view group)
{
    auto groups = keyFileGroups(text);
    if (!groups)
        return std::nullopt;
    auto found = groups->find(std::string(group));
    if (found == groups->end())
        return std::nullopt;
    return std::move(found->second);
}

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text)
{
    auto keys = keyFileGroup(text, "Desktop Entry");
    if (!keys)
        return std::nullopt;
    DesktopEntry entry;
    entry.type = valueOf(*keys, "Type");
    entry.name = valueOf(*keys, "Name");
    if (entry.type.empty() || entry.name.empty())
        return std::nullopt;
    entry.exec = valueOf(*keys, "Exec");
    entry.tryExec = valueOf(*keys, "TryExec");
    entry.startupWMClass = valueOf(*keys, "StartupWMClass");
    entry.noDisplay = isTrue(*keys, "NoDisplay");
    entry.hidden = isTrue(*keys, "Hidden");
    return entry;
}

std::optional<std::string> readKeyFile(const std::string& path)
{
    return readFile(path, nullptr, ReadLimits { keyFileMaxBytes, true });
}

std::optional<DesktopEntry> readDesktopEntry(const std::string& path)
{
    auto text = readKeyFile(path);
    if (!text)
        return std::nullopt;
    return parseDesktopEntry(*text);
}

std::optional<std::vector<std::string>> execArguments(std::string_view exec)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"')
                quoted = false;
            else if (c == '\\' && i + 1 < exec.size())
                word += exec[++i];
            else
                word += c;
        } else if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            inWord = true;
            if (c == '"')
                quoted = true;
            else
                word += c;
        }
    }
    if (quoted)
        return std::nullopt;
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

std::optional<std::string> execProgram(std::string_view exec)
{
    auto words = execArguments(exec);
    if (!words || words->empty() || words->front().empty())
        return std::nullopt;
    return words->front();
}

} // namespace Quandril::Platform
