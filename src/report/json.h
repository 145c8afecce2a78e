// report/json.h: the figures of a verified table as JSON, for pipelines. The
// field names are stable; docs/tables.md lists them.
#pragma once

#include <string>

#include "tables/figures.h"

// The JSON text of the figures, indented, ending in a newline.
std::string figuresJson(const TableFigures& figures);
