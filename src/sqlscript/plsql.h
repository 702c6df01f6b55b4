// sqlscript::OracleStatements — a text for an Oracle server cut into the
// statements its server takes one call at a time, as SQL*Plus reads a text.
//
// Oracle's server takes one statement per call and refuses a statement's
// closing ";" unless the statement is a PL/SQL unit, whose ";" are its own.
// So the text is cut by the splitter (splitter.h) under the rules given,
// Oracle's, whose plsql_units reads PL/SQL units as SQL*Plus does: its
// q'[…]' quotes, quoted names and comments are never cut,
//
//   - a statement that is no PL/SQL unit ends at a ";", which is dropped;
//   - a PL/SQL unit (a text beginning with BEGIN or DECLARE, or CREATE [OR
//     REPLACE] [EDITIONABLE | NONEDITIONABLE] PROCEDURE, FUNCTION, PACKAGE,
//     TRIGGER or TYPE) keeps its ";" and ends only at a line holding "/"
//     alone, or at the end of the text;
//   - a line holding "/" alone ends any statement and is dropped.
//
// Statements are trimmed of the blanks and comments around them (those
// MySQL runs, "/*!…*/", among them: the server reads them as comments); a
// text of blanks and comments gives none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sqlscript/lexer.h"

namespace ostrel::sqlscript {

std::vector<std::string> OracleStatements(std::string_view text, const Rules& rules);

}  // namespace ostrel::sqlscript
