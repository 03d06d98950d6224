/*
 * Wraps ICU for normalization, case mapping, character classes and grapheme breaks on UTF-8
 * strings, converting to ICU's UTF-16 strings and back. Most operations skip ICU entirely when the
 * input is pure ASCII. capitalizedFirst and graphemeCount share one break iterator per thread, and
 * they fall back to whole code points when that iterator cannot be made.
 */
#include "QuandrilCore/Platform/Basics/Unicode.h"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace Quandril::Platform {

namespace {

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ICU's UTF-8 reader puts one U+FFFD in place of each maximal bad subsequence.
icu::UnicodeString fromUTF8(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Making a break iterator loads rule data; one per thread is made once and reused.
icu::BreakIterator* characterBreaks()
{
    // The iterator is built on a thread's first call. It is null when ICU fails, and callers then
    // work by code points.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            made.reset();
        return made;
    }();
    return iterator.get();
}

} // namespace

std::string nfc(std::string_view text)
{
    // ASCII text has nothing to compose, so it comes back as it is.
    if (isAscii(text))
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString source = fromUTF8(text);
    // When the normalizer is unavailable or fails, the decoded text comes back unnormalized, with
    // bad bytes already replaced by U+FFFD.
    if (U_FAILURE(status))
        return toUTF8(source);
    icu::UnicodeString result = normalizer->normalize(source, status);
    return U_FAILURE(status) ? toUTF8(source) : toUTF8(result);
}

int compareNFC(std::string_view a, std::string_view b)
{
    // UTF-8 bytes compared as unsigned values order exactly as the scalar values they encode.
    if (isAscii(a) && isAscii(b))
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    // Both sides are normalized first, so "é" written as one code point and "e" followed by a
    // combining acute compare equal.
    const std::string left = nfc(a);
    const std::string right = nfc(b);
    const int order = left.compare(right);
    return order < 0 ? -1 : (order == 0 ? 0 : 1);
}

std::string lowercased(std::string_view text)
{
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // Non-ASCII text goes through ICU's full mapping, so the result may differ in length from the
    // input.
    return toUTF8(fromUTF8(text).toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view text)
{
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    return toUTF8(fromUTF8(text).toUpper(icu::Locale::getRoot()));
}

std::string capitalizedFirst(std::string_view text)
{
    const icu::UnicodeString source = fromUTF8(text);
    if (source.isEmpty())
        return {};
    // The first character starts as one code point, and the break iterator then widens it to the
    // whole cluster. So "e" followed by a combining acute is upper-cased together.
    std::int32_t end = source.moveIndex32(0, 1);
    if (icu::BreakIterator* breaks = characterBreaks()) {
        breaks->setText(source);
        const std::int32_t next = breaks->following(0);
        if (next != icu::BreakIterator::DONE)
            end = next;
    }
    icu::UnicodeString first(source, 0, end);
    first.toUpper(icu::Locale::getRoot());
    return toUTF8(first) + toUTF8(icu::UnicodeString(source, end));
}

std::string lettersMarksDigits(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        const std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c < 0)
            continue; // a bad sequence is neither letter, mark nor digit
        // The masks take every letter, mark and number category, including Nl and No as well as
        // Nd. The original bytes of each kept code point are copied unchanged.
        if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK))
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
    return out;
}

std::size_t graphemeCount(std::string_view text)
{
    if (isAscii(text)) {
        // In ASCII only CR LF joins two characters into one.
        std::size_t count = text.size();
        // For example, "a\r\nb" is four bytes but three characters.
        for (std::size_t i = 1; i < text.size(); ++i)
            if (text[i - 1] == '\r' && text[i] == '\n')
                --count;
        return count;
    }
    const icu::UnicodeString source = fromUTF8(text);
    icu::BreakIterator* breaks = characterBreaks();
    if (!breaks)
        return static_cast<std::size_t>(source.countChar32());
    breaks->setText(source);
    std::size_t count = 0;
    // first() sets the start, and each later boundary closes one cluster. An empty text has no
    // later boundary and counts 0.
    for (std::int32_t at = breaks->first(); (at = breaks->next()) != icu::BreakIterator::DONE;)
        ++count;
    return count;
}

bool isValidUTF8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        // ASCII bytes skip the decoder. U8_NEXT gives a negative value for any ill-formed
        // sequence.
        if (bytes[at] < 0x80) {
            ++at;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

bool allValidUTF8(std::initializer_list<std::string_view> texts)
{
    return std::all_of(texts.begin(), texts.end(), isValidUTF8);
}

bool sameText(std::string_view a, std::string_view b)
{
    // Byte-equal texts match even when they are invalid, which the validity check below would
    // refuse.
    if (a == b)
        return true;
    return isValidUTF8(a) && isValidUTF8(b) && compareNFC(a, b) == 0;
}

std::string repairedUTF8(std::string_view text)
{
    // Valid text is copied untouched rather than round-tripped through UTF-16.
    if (isValidUTF8(text))
        return std::string(text);
    return toUTF8(fromUTF8(text));
}

std::string_view blanksTrimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // The result is a view into `text` and lives only as long as it does. An empty or all-blank
    // text gives an empty view.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace Quandril::Platform
