// Engine and container texts as the notebook's user reads them. Both word
// their failures for their own developers ("TVizaDatabaseManager.SetConnected
// - ...", "pageNo = 7", "/TEXT.bdf"); bpn and the window show the same texts
// with the class names off and the jargon in words.
#pragma once

#include <string>

namespace bp {

// `text` without the developer's prefixes ("Error in TClass.Method - ",
// "TClass.Method - ") and with the container's own follow-up lines dropped.
std::string WithoutClassNames(const std::string& text);

// The first line of a container or engine text as a detail a person can read
// under a plain line: no class or method names, no variable names, no names
// of the container's own file type. Empty when it says nothing beyond "the
// header is damaged" or "the file is no notebook", which the plain line says.
std::string PlainDetail(const std::string& text);

// A line of a notebook's compact or repair log as the notebook's user reads
// it: class names off, and the files a table keeps inside the notebook
// ("/TEXT.bdf") named as that table's part ("the long values of table
// "TEXT"").
std::string PlainLogLine(const std::string& line);

}  // namespace bp
