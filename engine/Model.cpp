// Model: construction, the choice of law, the counts, the stamping of the netlist and the rate.
#include "engine/Model.h"

#include "engine/NetlistCheck.h"
#include "engine/TubeNonlinearity.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

using Eigen::MatrixXd;

namespace
{
inline void zeroResize(CircuitVector& vec, Eigen::Index size)
{
    // Eigen's resize leaves the elements uninitialised, hence the loop. The size must stay within
    // circuitCapacity, since the storage is inline.
    vec.resize(size);
    float* data = vec.data();
    for (Eigen::Index k = 0; k < size; ++k)
        data[k] = 0.0f;
}

// Node n has column n - 1, and ground has no column. An element from node 3 to node 0 therefore
// writes only 1.0 in column 2.
void markIncidence(MatrixXd& M, Eigen::Index row, int positiveNode, int negativeNode)
{
    if (positiveNode > 0)
        M(row, positiveNode - 1) = 1.0;
    if (negativeNode > 0)
        M(row, negativeNode - 1) = -1.0;
}
} // namespace

// The comma expression runs checkNetlist on the caller's records before they are copied. The rate
// must not be zero, because T is its reciprocal and enters the stamping.
Model::Model(const std::vector<CircuitComponent>& netlistToUse, double rate, NonlinearityKind kind,
             int variant, bool computeInitial)
    : computeInitialState(computeInitial)
    , netlist((checkNetlist(netlistToUse), netlistToUse))
    , sampleRate(rate)
    , T(1.0 / rate)
    , newtonVariant(variant)
{
    // Counted first: the law is checked against the netlist's port count.
    countComponents(netlist, componentCounts);
    // Comes before rebuild, so a law that does not fit the netlist throws before any matrix is
    // computed.
    createNonlinearity(kind);
    rebuild();
}

Model::~Model() = default;

void Model::createNonlinearity(NonlinearityKind kind)
{
    std::unique_ptr<Nonlinearity> law;

    switch (kind)
    {
        case 2:
            law = std::make_unique<DoubleDiodeNonlinearity>();
            break;
        case 3:
            law = std::make_unique<TripleDiodeNonlinearity>();
            break;
        case 4:
            law = std::make_unique<SingleTriodeNonlinearity>();
            break;
        case 5:
            // Fills the shared interpolation tables on the first double triode of the process.
            law = std::make_unique<DoubleTriodeNonlinearity>();
            break;
        case 6:
            law = std::make_unique<TripleTriodeNonlinearity>();
            break;
        case 7:
            law = std::make_unique<QuadTriodeNonlinearity>();
            break;
        case 8:
            law = std::make_unique<Double6l6Nonlinearity>();
            break;
        // A kind outside 2 to 8 is not refused; it gets the default law.
        default:
            law = std::make_unique<DefaultNonlinearity>();
            break;
    }

    // A law evaluates exactly its own ports: any other count would read and write past the
    // model's vectors. Refused before the present law is touched.
    const int lawPorts = law->portCount(), netlistPorts = componentCounts[6];
    // Slot 6 counts ports, not records: one Nonlinear2 and one Nonlinear1 make 3, so a law that
    // declares 2 ports is refused. A law that declares anyPortCount skips the comparison.
    if (lawPorts != Nonlinearity::anyPortCount && lawPorts != netlistPorts)
        throw std::invalid_argument("nonlinearity kind " + std::to_string(kind) + " takes " +
                                    std::to_string(lawPorts) + " nonlinear port" +
                                    (lawPorts == 1 ? "" : "s") + ", but the netlist has " +
                                    std::to_string(netlistPorts));

    // The new law is in place before the old one is destroyed.
    nonlinearity.swap(law);
}

// Adds to the slots without clearing them, so counts must start at zero. Slot 7 is a maximum, not
// a sum.
void Model::countComponents(const std::vector<CircuitComponent>& records, int* counts)
{
    for (const auto& record : records)
    {
        switch (record.type)
        {
            case ComponentTypes::Resistor:
                counts[0] += 1;
                break;
            // Capacitors and inductors share one slot because both take a row of Nx and Gx in
            // rebuild.
            case ComponentTypes::Capacitor:
            case ComponentTypes::Inductor:
                counts[1] += 1;
                break;
            case ComponentTypes::Input:
                counts[2] += 1;
                break;
            case ComponentTypes::Output:
                counts[3] += 1;
                break;
            case ComponentTypes::Amplifier:
                counts[4] += 1;
                break;
            case ComponentTypes::Reserved:
                counts[5] += 1;
                break;
            case ComponentTypes::Nonlinear2:
                counts[6] += 2;
                break;
            case ComponentTypes::Nonlinear3:
                counts[6] += 3;
                break;
            case ComponentTypes::Nonlinear1:
            case ComponentTypes::Nonlinear1B:
                counts[6] += 1;
                break;
            case ComponentTypes::Nonlinear4:
                counts[6] += 4;
                break;
            case ComponentTypes::Type11:
                counts[8] += 1;
                break;
            default:
                break;
        }

        // Runs for records of every type, even those that are not stamped. Nodes 0, 1 and 4 give
        // four columns, whether or not nodes 2 and 3 occur.
        for (int node : record.nodes)
            counts[7] = std::max(counts[7], node);
    }
}

// Stamps the netlist into matrices sized by componentCounts, then derives the system from them.
// The switch here and the one in countComponents must agree on the rows each type takes, or the
// row counters run past the matrices.
void Model::rebuild()
{
    const int nR = componentCounts[0], nX = componentCounts[1], nU = componentCounts[2],
              nO = componentCounts[3], nA = componentCounts[4], nN = componentCounts[6],
              nNodes = componentCounts[7], nType11 = componentCounts[8];

    MatrixXd Nr = MatrixXd::Zero(nR, nNodes);
    MatrixXd Gr = MatrixXd::Zero(nR, nR);
    MatrixXd Nx = MatrixXd::Zero(nX, nNodes);
    MatrixXd Gx = MatrixXd::Zero(nX, nX);
    MatrixXd Nn = MatrixXd::Zero(nN, nNodes);
    MatrixXd Nu = MatrixXd::Zero(nU, nNodes);
    MatrixXd No = MatrixXd::Zero(nO, nNodes);
    MatrixXd Z = MatrixXd::Zero(nX + nType11, nX + nType11);
    MatrixXd Nopa_in = MatrixXd::Zero(nA, nNodes);
    MatrixXd Nopa_out = MatrixXd::Zero(nA, nNodes);
    MatrixXd N11 = MatrixXd::Zero(nType11, nNodes + nU);
    MatrixXd val11 = MatrixXd::Zero(nType11, 1);
    MatrixXd Gopa = MatrixXd::Zero(nA, nA);

    // Each rebuild discards the present port voltages and currents; the inputs return to their
    // records' values in the loop below.
    zeroResize(u, nU);
    zeroResize(v, nN);
    zeroResize(i, nN);

    int kr = 0, kx = 0, ku = 0, ko = 0, ka = 0, kn = 0, kt = 0;

    for (const auto& record : netlist)
    {
        const auto& n = record.nodes;

        switch (record.type)
        {
            case ComponentTypes::Resistor:
                markIncidence(Nr, kr, n[0], n[1]);
                // A conductance, so the value must not be zero: 1000 ohms gives 0.001.
                Gr(kr, kr) = 1.0 / record.value;
                ++kr;
                break;
            case ComponentTypes::Capacitor:
                markIncidence(Nx, kx, n[0], n[1]);
                Z(kx, kx) = 1.0;
                // Trapezoidal rule, 2C / T: 100 nF at 48 kHz gives 0.0096. It depends on T, so a
                // new rate needs a new stamping.
                Gx(kx, kx) = (record.value * 2.0) / T;
                ++kx;
                break;
            case ComponentTypes::Inductor:
                markIncidence(Nx, kx, n[0], n[1]);
                // The inductor's counterpart is T / 2L: 1 H at 48 kHz gives about 0.0000104. Its
                // entry in Z has the opposite sign to a capacitor's.
                Gx(kx, kx) = T / (record.value * 2.0);
                Z(kx, kx) = -1.0;
                ++kx;
                break;
            case ComponentTypes::Input:
                markIncidence(Nu, ku, n[0], n[1]);
                u[ku] = static_cast<float>(record.value);
                ++ku;
                break;
            case ComponentTypes::Output:
                markIncidence(No, ko, n[0], n[1]);
                ++ko;
                break;
            case ComponentTypes::Reserved:
                // Counted in slot 5 but given no row in any matrix.
                break;
            case ComponentTypes::Amplifier:
                markIncidence(Nopa_in, ka, n[0], n[1]);
                // Needs four nodes: the first pair is the input, the second the output.
                markIncidence(Nopa_out, ka, n[2], n[3]);
                // The reciprocal is stored, so a larger value gives a smaller entry: 100000
                // becomes 0.00001.
                Gopa(ka, ka) = 1.0 / record.value;
                ++ka;
                break;
            case ComponentTypes::Nonlinear1:
            case ComponentTypes::Nonlinear1B:
                markIncidence(Nn, kn++, n[0], n[1]);
                break;
            case ComponentTypes::Nonlinear2:
            case ComponentTypes::Nonlinear3:
            case ComponentTypes::Nonlinear4:
            {
                const int portCount = record.type == ComponentTypes::Nonlinear2   ? 2
                                      : record.type == ComponentTypes::Nonlinear3 ? 3
                                                                                  : 4;
                // Each port takes two consecutive nodes, so a Nonlinear3 needs six, and its last
                // port uses n[4] and n[5]. Record order fixes the port rows.
                for (int port = 0; port < portCount; ++port)
                    markIncidence(Nn, kn++, n[size_t(2 * port)], n[size_t(2 * port + 1)]);
                break;
            }
            case ComponentTypes::Type11:
                markIncidence(N11, kt, n[0], n[1]);
                // Z has rows for these records after its nX others, so kx advances here too, while
                // N11 and val11 are indexed by kt.
                Z(kx, kx) = 1.0;
                val11(kt, 0) = record.value;
                ++kt;
                ++kx;
                break;
            default:
                std::printf("Unknown component type %d skipped\n", record.type);
                break;
        }
    }

    computeSystemMatrices(Nr, Gr, Nx, Gx, Nn, Nu, No, Z, Nopa_in, Nopa_out, N11, val11, Gopa);

    // Cleared after the first use, so a later rebuild does not initialise the state by itself.
    if (initialStatePending)
    {
        initialiseState();
        initialStatePending = false;
    }
}

// Restamps everything, because the capacitor and inductor entries depend on T. The counts and the
// law do not depend on the rate and are kept.
void Model::setSampleRate(double newSampleRate)
{
    sampleRate = newSampleRate;
    T = 1.0 / newSampleRate;
    x.resize(0);
    rebuild();
    // Called explicitly because an earlier rebuild may already have cleared initialStatePending;
    // it must follow rebuild, which computes the matrices for the new rate.
    initialiseState();
}
