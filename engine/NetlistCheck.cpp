/*
 * Walks a netlist once, in order, and throws std::invalid_argument at the first record that breaks
 * a rule. For each record it first compares the node list with what the type reads, then updates
 * running counts and the flags for types that can't be combined, and last holds the counts against
 * circuitCapacity. Because the counts are tested after each record, the message names the one that
 * crossed the limit. A netlist that passes returns without any result or change.
 */
#include "engine/NetlistCheck.h"

#include <stdexcept>
#include <string>

namespace
{
// Node positions a record of each type reads when it is stamped.
int nodesRead(ComponentType type)
{
    switch (type)
    {
        case ComponentTypes::Resistor:
        case ComponentTypes::Capacitor:
        case ComponentTypes::Inductor:
        case ComponentTypes::Input:
        case ComponentTypes::Output:
        case ComponentTypes::Nonlinear1:
        case ComponentTypes::Nonlinear1B:
        case ComponentTypes::Type11:
            return 2;
        case ComponentTypes::Amplifier:
        case ComponentTypes::Nonlinear2:
            return 4;
        case ComponentTypes::Nonlinear3:
            return 6;
        case ComponentTypes::Nonlinear4:
            return 8;
        default:
            // A type not listed needs no nodes, so it passes the node check whatever its list
            // holds.
            return 0;
    }
}

// The index counts from zero and must lie within the netlist, as the record is read for its name
// and type.
std::string describe(const std::vector<CircuitComponent>& netlist, size_t index)
{
    return "netlist record " + std::to_string(index) + " (\"" + netlist[index].name + "\", type " +
           std::to_string(netlist[index].type) + ")";
}
} // namespace

// Refuses, before anything is stamped, a netlist that the fixed capacity or the derivation
// cannot hold.
void checkNetlist(const std::vector<CircuitComponent>& netlist)
{
    int states = 0, inputs = 0, outputs = 0, ports = 0;
    bool seenType11 = false, seenAmplifier = false;

    for (size_t k = 0; k < netlist.size(); ++k)
    {
        const auto& record = netlist[k];
        const int needed = nodesRead(record.type);

        // Only a short list is refused; nodes beyond those the type reads are let through.
        if (static_cast<int>(record.nodes.size()) < needed)
            throw std::invalid_argument(describe(netlist, k) + " lists " +
                                        std::to_string(record.nodes.size()) + " nodes but its type reads " +
                                        std::to_string(needed));

        switch (record.type)
        {
            case ComponentTypes::Capacitor:
            case ComponentTypes::Inductor:
                // This rule depends on order: a capacitor followed by a Type11 record passes, the
                // reverse throws.
                if (seenType11)
                    throw std::invalid_argument(describe(netlist, k) +
                                                " is a capacitor or inductor placed after a Type11 record");
                ++states;
                break;
            case ComponentTypes::Type11:
                // Together with the matching test under Amplifier this catches the mix in either
                // order, at whichever record comes second.
                if (seenAmplifier)
                    throw std::invalid_argument(describe(netlist, k) +
                                                " is a Type11 record in a netlist with amplifiers");
                seenType11 = true;
                // A Type11 record takes up a state just as a capacitor or inductor does, so it
                // counts towards the same limit.
                ++states;
                break;
            case ComponentTypes::Amplifier:
                if (seenType11)
                    throw std::invalid_argument(describe(netlist, k) +
                                                " is an amplifier in a netlist with Type11 records");
                seenAmplifier = true;
                break;
            case ComponentTypes::Input:
                ++inputs;
                break;
            case ComponentTypes::Output:
                ++outputs;
                break;
            case ComponentTypes::Nonlinear1:
            case ComponentTypes::Nonlinear1B:
                ports += 1;
                break;
            // Each port reads a pair of nodes, so the ports added here are half of what nodesRead
            // gives: Nonlinear2 reads 4 nodes and adds 2 ports.
            case ComponentTypes::Nonlinear2:
                ports += 2;
                break;
            case ComponentTypes::Nonlinear3:
                ports += 3;
                break;
            case ComponentTypes::Nonlinear4:
                ports += 4;
                break;
            default:
                break;
        }

        const auto check = [&](int count, const char* what)
        {
            // Exactly circuitCapacity is still accepted. With the ports one below it, a Nonlinear1
            // record fits, while a Nonlinear2 record brings the count to one above and throws.
            if (count > circuitCapacity)
                throw std::invalid_argument(describe(netlist, k) + " brings the model to " +
                                            std::to_string(count) + " " + what + "; a model holds at most " +
                                            std::to_string(circuitCapacity));
        };
        check(states, "states");
        check(inputs, "inputs");
        check(outputs, "outputs");
        check(ports, "nonlinear ports");
    }
}
