// The Link to a real server: one ODBC connection of unixODBC, through the
// FreeTDS driver that the connection string names by its library path (no
// odbc.ini is read).
#pragma once

#include <optional>
#include <string_view>

#include "driver/connect_failure.h"
#include "driver/mssql/link.h"

namespace ostrel::driver::mssql {

// Opens ODBC connections. Each Link's statement is cancelled with SQLCancel
// when its Context ends; values are read with SQLGetData in pieces, so that
// text and binary values of any length arrive whole.
LinkFactory OdbcLinks();

// What FreeTDS's text of a failed connect tells of the network, which it
// does not put in words of its own: "Adaptive Server is unavailable or does
// not exist" is a TCP connect that failed (kUnreachable: it says not why),
// "Adaptive Server connection failed" a server that closed the connection
// before the login was done, "Timeout expired" a login past its time-out.
// None for any other text (a refused login, a name that does not resolve).
std::optional<Unreached> UnreachedIn(std::string_view text);

}  // namespace ostrel::driver::mssql
