// Expansion of ${expression} texts in the simple properties of a node-property rule.
#pragma once

#include "nodeprops/NodePropsItem.h"
#include "nodeprops/NodeRule.h"

namespace vexal {

/// Replaces every ${expression} in the texts by the expression's value, with p0 bound to the whole
/// matched path and p1, p2, ... to the groups of the rule's pattern. Evaluation errors give "[ERROR]".
/// Safe to call from several threads: expansions share one expression parser and take turns on it.
NodePropertyMap expandPropertyExpressions(const NodePropertyMap& simpleProperties, const NodePathMatch& match);

}  // namespace vexal
