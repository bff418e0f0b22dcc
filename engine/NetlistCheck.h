#pragma once

#include "engine/CircuitComponent.h"
#include "engine/CircuitMatrix.h"

#include <vector>

// Throws std::invalid_argument, naming the record, for a netlist a Model cannot hold: a dimension
// over the capacity, a node list shorter than its type reads, or Type11 records mixed with
// amplifiers or placed before a capacitor or inductor.
void checkNetlist(const std::vector<CircuitComponent>& netlist);
