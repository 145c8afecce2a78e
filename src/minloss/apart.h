// minloss/apart.h: records apart from their equals while the units of the
// points over alpha are made. A point over alpha must share a group with enough
// records that are not sensitive; when those are one point with their equals,
// the whole point has to follow and all its records pay for the common cells,
// and equal sensitive records would all have to find their partners in one
// place. Apart, every sensitive record finds its own, and a unit takes only the
// records it needs.
#pragma once

#include <vector>

#include "input/dataSet.h"
#include "minloss/points.h"

// `points` with records apart, one point each: the records that are not
// sensitive of every point within alpha, for as long as the rest of the point
// holds alpha and keeps one such record, and every record of a point over alpha
// (a point of sensitive records only). parent[p] is the point of `points` that
// point p came from.
// A tuple is sensitive when its cell `sensitiveAttr` holds exactly 1.
PointSet recordsApart(const DataSet& dataSet, int sensitiveAttr, const PointSet& points, double alpha,
                      std::vector<int>& parent);

// The points of `fine` (made by recordsApart) again with their equals, but for
// those that a unit joined to others: in every unit the points of one parent
// become one point, and so do all the units of one point of a parent. `units`
// (a partition of fine's points) is rewritten in the points returned, which
// are in the order of their first tuple.
PointSet rejoinFree(const PointSet& fine, const std::vector<int>& parent, std::vector<std::vector<int>>& units);
