/*
 * Finds one request parameter by name, parsing the request afresh on each call. The body is read
 * as its media type says (another type gives no fields), then the query, then the cookies; each
 * becomes a list of name and value pairs in the order sent. The first non-empty value under the
 * name ends the search, so a later source is parsed only when the earlier ones gave nothing. No
 * result is kept between calls.
 */
#include "webapi/WebContext.h"
#include "net/Url.h"

#include <vector>

namespace vestrel {
namespace {

using TPairs = std::vector<std::pair<std::string, std::string>>;

// Splits at "&" and "=" before decoding, so an encoded separator stays inside its value:
// "a=1%262&b" gives a as "1&2" and b with an empty value.
TPairs ParseUrlEncoded(std::string_view text) {
  TPairs pairs;
  size_t pos = 0;
  // At pos == size the item is empty and skipped; the step to end + 1 then passes the size and
  // ends the loop, also for an empty text.
  while (pos <= text.size()) {
    size_t end = text.find('&', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = text.substr(pos, end - pos);
    if (!item.empty()) {
      const size_t eq = item.find('=');
      // Without "=", eq is npos and the whole item becomes the name.
      const std::string_view name = item.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
      pairs.emplace_back(LenientUtf8(PercentDecode(name, true)), LenientUtf8(PercentDecode(value, true)));
    }
    pos = end + 1;
  }
  return pairs;
}

std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// The value of a header parameter such as boundary=... or name="...", or "".
std::string HeaderParam(std::string_view header, std::string_view key) {
  // Starts after the first ";", so the media type or "form-data" before it is never taken for a
  // parameter.
  size_t pos = 0;
  while ((pos = header.find(';', pos)) != std::string_view::npos) {
    ++pos;
    size_t end = header.find(';', pos);
    std::string item = Trim(header.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    const size_t eq = item.find('=');
    if (eq != std::string::npos && SameText(Trim(item.substr(0, eq)), key)) {
      std::string value = Trim(item.substr(eq + 1));
      // The size check keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return "";
}

// The fields of a multipart/form-data body; a body that does not follow its boundary gives none.
TPairs ParseMultipart(const std::string& body, const std::string& boundary) {
  TPairs pairs;
  if (boundary.empty()) return pairs;
  const std::string delimiter = "--" + boundary;
  size_t pos = body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    if (body.compare(pos, 2, "--") == 0) break;  // the closing delimiter
    const size_t headersStart = body.find("\r\n", pos);
    if (headersStart == std::string::npos) break;
    const size_t headersEnd = body.find("\r\n\r\n", headersStart);
    if (headersEnd == std::string::npos) break;
    // The line break before a delimiter belongs to the delimiter, not to the value. An empty value
    // has next == headersEnd + 4, hence length 0. A last part with no delimiter after it is
    // dropped, while the fields before it stay.
    const size_t next = body.find("\r\n" + delimiter, headersEnd + 4);
    if (next == std::string::npos) break;
    const std::string headers = body.substr(headersStart + 2, headersEnd - headersStart - 2);
    std::string name;
    size_t line = 0;
    while (line < headers.size()) {
      size_t lineEnd = headers.find("\r\n", line);
      if (lineEnd == std::string::npos) lineEnd = headers.size();
      const std::string header = headers.substr(line, lineEnd - line);
      const size_t colon = header.find(':');
      if (colon != std::string::npos && SameText(Trim(header.substr(0, colon)), "Content-Disposition")) {
        name = HeaderParam(header.substr(colon + 1), "name");
      }
      line = lineEnd + 2;
    }
    if (!name.empty()) pairs.emplace_back(LenientUtf8(name), LenientUtf8(body.substr(headersEnd + 4, next - headersEnd - 4)));
    // Steps over the line break onto the delimiter just found, which also opens the next part.
    pos = body.find(delimiter, next + 2);
  }
  return pairs;
}

// Skips empty values, so "a=&a=2" gives "2". The pointer is valid only while the list lives.
const std::string* FirstNonEmpty(const TPairs& pairs, const std::string& name) {
  for (const auto& [key, value] : pairs) {
    if (!value.empty() && SameText(key, name)) return &value;
  }
  return nullptr;
}

}  // namespace

std::string TWebContext::Param(const std::string& name) const {
  const std::string contentType = Request.Header("Content-Type");
  const std::string mediaType = Trim(contentType.substr(0, contentType.find(';')));
  // Each list is kept in a local: the value found points into it.
  TPairs form;
  if (SameText(mediaType, "application/x-www-form-urlencoded")) {
    form = ParseUrlEncoded(Request.Body);
  } else if (SameText(mediaType, "multipart/form-data")) {
    form = ParseMultipart(Request.Body, HeaderParam(contentType, "boundary"));
  }
  if (const auto* value = FirstNonEmpty(form, name)) return *value;
  const size_t question = Request.Target.find('?');
  TPairs query;
  if (question != std::string::npos) query = ParseUrlEncoded(std::string_view(Request.Target).substr(question + 1));
  if (const auto* value = FirstNonEmpty(query, name)) return *value;
  TPairs cookies;
  for (const auto& [key, header] : Request.Headers) {
    if (!SameText(key, "Cookie")) continue;
    size_t pos = 0;
    while (pos <= header.size()) {
      size_t end = header.find(';', pos);
      if (end == std::string::npos) end = header.size();
      const std::string item = Trim(std::string_view(header).substr(pos, end - pos));
      const size_t eq = item.find('=');
      if (eq != std::string::npos) {
        // Trimmed before decoding, so encoded blanks at the ends of a value survive.
        cookies.emplace_back(Trim(item.substr(0, eq)), LenientUtf8(PercentDecode(Trim(item.substr(eq + 1)), false)));
      }
      pos = end + 1;
    }
  }
  if (const auto* value = FirstNonEmpty(cookies, name)) return *value;
  return "";
}

}  // namespace vestrel
