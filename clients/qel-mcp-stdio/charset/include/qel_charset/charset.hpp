// Turning the body of an error reply into text, as browsers decode: the
// charset of the Content-Type looked up among the Encoding Standard's labels,
// a byte-order mark first, malformed input as U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qel::charset {

// The charset parameter of a Content-Type value, or none when the value is
// not visible ASCII (tab allowed), does not parse as a media type, or has no
// charset parameter.
std::optional<std::string> content_type_charset(std::string_view content_type);

// The canonical name of the encoding a label names ("iso-8859-1" gives
// "windows-1252"), or none for a label the Encoding Standard does not list.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// Decodes `body` with the encoding named by the charset of `content_type`
// (UTF-8 when there is none or it is unknown). Never fails.
std::string decode_body_text(std::optional<std::string_view> content_type, std::string_view body);

// Decodes with the named encoding (a canonical name from encoding_for_label),
// a byte-order mark overriding it.
std::string decode_with_encoding(std::string_view encoding, std::string_view body);

}  // namespace qel::charset
