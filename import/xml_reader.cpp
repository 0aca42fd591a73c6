/*
 * Feeds XML to expat and passes elements and text on to a TXmlHandler. Expat is C code, so an
 * exception from the handler is caught in the callback, stored, and thrown again from Feed once
 * expat has returned.
 */
#include "import/xml_reader.h"

#include <expat.h>

#include "platform/errors.h"

namespace bp {

TXmlReader::TXmlReader(TXmlHandler& handler, std::string what)
    : handler_(handler), what_(std::move(what)), parser_(XML_ParserCreate("UTF-8")) {
  if (!parser_) throw Exception("out of memory for the XML reader");
  auto p = static_cast<XML_Parser>(parser_);
  XML_SetUserData(p, this);
  XML_SetElementHandler(p, &TXmlReader::OnStart, &TXmlReader::OnEnd);
  XML_SetCharacterDataHandler(p, &TXmlReader::OnText);
}

TXmlReader::~TXmlReader() { XML_ParserFree(static_cast<XML_Parser>(parser_)); }

// Keeps the first error. XML_FALSE makes the stop final, not a pause that could be resumed.
void TXmlReader::Stop(std::exception_ptr error) {
  if (!error_) error_ = error;
  XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
}

void TXmlReader::OnStart(void* self, const char* name, const char** attrs) {
  auto* r = static_cast<TXmlReader*>(self);
  // Expat may still deliver a callback or two after being stopped; the handler must not see them
  // once it has failed.
  if (r->error_) return;
  try {
    std::map<std::string, std::string> map;
    // Expat passes names and values alternately, ended by a null pointer.
    for (int i = 0; attrs[i]; i += 2) map[attrs[i]] = attrs[i + 1];
    r->handler_.StartElement(name, map);
  } catch (...) {
    r->Stop(std::current_exception());
  }
}

void TXmlReader::OnEnd(void* self, const char* name) {
  auto* r = static_cast<TXmlReader*>(self);
  if (r->error_) return;
  try {
    r->handler_.EndElement(name);
  } catch (...) {
    r->Stop(std::current_exception());
  }
}

void TXmlReader::OnText(void* self, const char* text, int length) {
  auto* r = static_cast<TXmlReader*>(self);
  if (r->error_) return;
  try {
    r->handler_.Characters(std::string_view(text, static_cast<std::size_t>(length)));
  } catch (...) {
    r->Stop(std::current_exception());
  }
}

void TXmlReader::Feed(std::string_view bytes, bool last) {
  auto p = static_cast<XML_Parser>(parser_);
  // Pieces are fed in chunks small enough for the parser's int length.
  constexpr std::size_t kChunk = 1 << 20;
  // The loop body runs at least once, so an empty last piece still reaches expat and closes the
  // document.
  do {
    const std::size_t n = std::min(bytes.size(), kChunk);
    const bool final_piece = last && n == bytes.size();
    const XML_Status status = XML_Parse(p, bytes.data(), static_cast<int>(n), final_piece);
    // Tested before the status, because a stopped parser also reports an error and would hide the
    // handler's own exception.
    if (error_) std::rethrow_exception(error_);
    if (status != XML_STATUS_OK) {
      throw Exception(what_ + " is not well-formed XML (line " +
                      std::to_string(XML_GetCurrentLineNumber(p)) +
                      "): " + XML_ErrorString(XML_GetErrorCode(p)));
    }
    bytes.remove_prefix(n);
  } while (!bytes.empty());
}

}  // namespace bp
