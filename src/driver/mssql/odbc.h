// The Link to a real server: one ODBC connection of unixODBC, through the
// FreeTDS driver that the connection string names by its library path (no
// odbc.ini is read).
#pragma once

#include "driver/mssql/link.h"

namespace ostrel::driver::mssql {

// Opens ODBC connections. Each Link's statement is cancelled with SQLCancel
// when its Context ends; values are read with SQLGetData in pieces, so that
// text and binary values of any length arrive whole.
LinkFactory OdbcLinks();

}  // namespace ostrel::driver::mssql
