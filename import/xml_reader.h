// A thin owner of an expat parser: elements and text go to a handler, and a
// malformed document becomes an Exception naming the line and the fault.
// A handler that throws stops the parser; the error comes out of Feed
// (never through the parser's own frames).
#pragma once

#include <exception>
#include <map>
#include <string>
#include <string_view>

namespace bp {

class TXmlHandler {
 public:
  virtual ~TXmlHandler() = default;
  virtual void StartElement(std::string_view name,
                            const std::map<std::string, std::string>& attrs) = 0;
  virtual void EndElement(std::string_view name) = 0;
  virtual void Characters(std::string_view text) = 0;
};

class TXmlReader {
 public:
  // `what` names the document in messages.
  TXmlReader(TXmlHandler& handler, std::string what);
  ~TXmlReader();
  TXmlReader(const TXmlReader&) = delete;
  TXmlReader& operator=(const TXmlReader&) = delete;

  // Parses the next piece; `last` marks the end of the document. Throws
  // Exception for malformed XML (a document that ends early included) and
  // passes on what the handler threw.
  void Feed(std::string_view bytes, bool last);

 private:
  static void OnStart(void* self, const char* name, const char** attrs);
  static void OnEnd(void* self, const char* name);
  static void OnText(void* self, const char* text, int length);
  void Stop(std::exception_ptr error);

  TXmlHandler& handler_;
  std::string what_;
  void* parser_;  // XML_Parser
  std::exception_ptr error_;
};

}  // namespace bp
