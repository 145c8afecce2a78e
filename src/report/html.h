// report/html.h: the figures of a verified table as one self-contained HTML page:
// the verdict and the headline figures first, then bar charts drawn as inline SVG
// and the tables of the smallest groups and of the groups with the highest
// sensitive share. The page loads nothing: no scripts, no fonts, no images, and a
// Content-Security-Policy that blocks any request. Every figure shown carries a
// data-figure attribute naming its field in the JSON summary.
#pragma once

#include <string>

#include "tables/figures.h"

std::string figuresHtml(const TableFigures& figures);
