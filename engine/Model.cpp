#include "engine/Model.h"

#include "engine/TubeNonlinearity.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

using Eigen::MatrixXd;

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
            return 0;
    }
}

std::string describe(const std::vector<CircuitComponent>& netlist, size_t index)
{
    return "netlist record " + std::to_string(index) + " (\"" + netlist[index].name + "\", type " +
           std::to_string(netlist[index].type) + ")";
}

// Refuses, before anything is stamped, a netlist that the fixed capacity or the derivation
// cannot hold.
void validateNetlist(const std::vector<CircuitComponent>& netlist)
{
    int states = 0, inputs = 0, outputs = 0, ports = 0;
    bool seenType11 = false, seenAmplifier = false;

    for (size_t k = 0; k < netlist.size(); ++k)
    {
        const auto& record = netlist[k];
        const int needed = nodesRead(record.type);

        if (static_cast<int>(record.nodes.size()) < needed)
            throw std::invalid_argument(describe(netlist, k) + " lists " +
                                        std::to_string(record.nodes.size()) + " nodes but its type reads " +
                                        std::to_string(needed));

        switch (record.type)
        {
            case ComponentTypes::Capacitor:
            case ComponentTypes::Inductor:
                if (seenType11)
                    throw std::invalid_argument(describe(netlist, k) +
                                                " is a capacitor or inductor placed after a Type11 record");
                ++states;
                break;
            case ComponentTypes::Type11:
                if (seenAmplifier)
                    throw std::invalid_argument(describe(netlist, k) +
                                                " is a Type11 record in a netlist with amplifiers");
                seenType11 = true;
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

inline void zeroResize(CircuitVector& vec, Eigen::Index size)
{
    vec.resize(size);
    float* data = vec.data();
    for (Eigen::Index k = 0; k < size; ++k)
        data[k] = 0.0f;
}

MatrixXd pseudoInverse(const MatrixXd& S)
{
    if (S.size() == 0)
        return MatrixXd(S.rows(), S.cols());
    return Eigen::CompleteOrthogonalDecomposition<MatrixXd>(S).pseudoInverse();
}

void store(CircuitMatrix& target, ExactMatrix& exact, const MatrixXd& result)
{
    exact = result;
    target = result.cast<float>();
}

void markIncidence(MatrixXd& M, Eigen::Index row, int positiveNode, int negativeNode)
{
    if (positiveNode > 0)
        M(row, positiveNode - 1) = 1.0;
    if (negativeNode > 0)
        M(row, negativeNode - 1) = -1.0;
}
} // namespace

Model::Model(const std::vector<CircuitComponent>& netlistToUse, double rate, NonlinearityKind kind,
             int variant, bool computeInitial)
    : computeInitialState(computeInitial)
    , netlist((validateNetlist(netlistToUse), netlistToUse))
    , sampleRate(rate)
    , T(1.0 / rate)
    , newtonVariant(variant)
{
    createNonlinearity(kind);
    countComponents(netlist, componentCounts);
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
        default:
            law = std::make_unique<DefaultNonlinearity>();
            break;
    }

    // The new law is in place before the old one is destroyed.
    nonlinearity.swap(law);
}

void Model::countComponents(const std::vector<CircuitComponent>& records, int* counts)
{
    for (const auto& record : records)
    {
        switch (record.type)
        {
            case ComponentTypes::Resistor:
                counts[0] += 1;
                break;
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

        for (int node : record.nodes)
            counts[7] = std::max(counts[7], node);
    }
}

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
                Gr(kr, kr) = 1.0 / record.value;
                ++kr;
                break;
            case ComponentTypes::Capacitor:
                markIncidence(Nx, kx, n[0], n[1]);
                Z(kx, kx) = 1.0;
                Gx(kx, kx) = (record.value * 2.0) / T;
                ++kx;
                break;
            case ComponentTypes::Inductor:
                markIncidence(Nx, kx, n[0], n[1]);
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
                break;
            case ComponentTypes::Amplifier:
                markIncidence(Nopa_in, ka, n[0], n[1]);
                markIncidence(Nopa_out, ka, n[2], n[3]);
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
                for (int port = 0; port < portCount; ++port)
                    markIncidence(Nn, kn++, n[size_t(2 * port)], n[size_t(2 * port + 1)]);
                break;
            }
            case ComponentTypes::Type11:
                markIncidence(N11, kt, n[0], n[1]);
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

    if (initialStatePending)
    {
        initialiseState();
        initialStatePending = false;
    }
}

void Model::setSampleRate(double newSampleRate)
{
    sampleRate = newSampleRate;
    T = 1.0 / newSampleRate;
    x.resize(0);
    rebuild();
    initialiseState();
}

MatrixXd Model::concatenateVertically(MatrixXd top, MatrixXd bottom)
{
    MatrixXd result(top.rows() + bottom.rows(), top.cols());
    result << top, bottom;
    return result;
}

MatrixXd Model::concatenateHorizontally(MatrixXd left, MatrixXd right)
{
    MatrixXd result(left.rows(), left.cols() + right.cols());
    result << left, right;
    return result;
}

void Model::computeSystemMatrices(const MatrixXd& Nr, const MatrixXd& Gr, const MatrixXd& Nx,
                                  const MatrixXd& Gx, const MatrixXd& Nn, const MatrixXd& Nu,
                                  const MatrixXd& No, const MatrixXd& Z, const MatrixXd& Nopa_in,
                                  const MatrixXd& Nopa_out, const MatrixXd& N11, const MatrixXd& val11,
                                  const MatrixXd& Gopa)
{
    const Eigen::Index nNodes = Nr.cols(), nU = Nu.rows(), nA = Nopa_in.rows(), nX = Nx.rows(),
                       nO = No.rows(), nN = Nn.rows(), nType11 = N11.rows();
    const bool hasReactive = Nx.size() > 0;
    const bool hasPorts = Nn.size() > 0;

    const bool freshState = x.size() == 0;

    // The Type11 path carries its extra state entries too; they start at zero.
    const Eigen::Index stateCount = nType11 > 0 ? nX + nType11 : (Nx.rows() > 0 ? nX : 0);
    if (x.size() == 0 && stateCount > 0)
    {
        x.resize(stateCount);
        x.setZero();
    }

    MatrixXd S0 = (Nr.transpose() * Gr) * Nr + (Nopa_in.transpose() * Gopa) * Nopa_in;
    if (hasReactive)
        S0 += (Nx.transpose() * Gx) * Nx;

    MatrixXd S = concatenateVertically(concatenateHorizontally(S0, Nu.transpose()),
                                       concatenateHorizontally(Nu, MatrixXd::Zero(nU, nU)));

    const auto pad = [&](const MatrixXd& M)
    { return concatenateHorizontally(M, MatrixXd::Zero(M.rows(), nU + nA)); };
    const MatrixXd NxP = pad(Nx);
    const MatrixXd NnP = pad(Nn);
    const MatrixXd NoP = pad(No);

    if (nType11 == 0)
    {
        MatrixXd U = MatrixXd::Zero(nNodes + nU + nA, nU);
        U.block(nNodes, 0, nU, nU).setIdentity();

        if (nA > 0)
        {
            const MatrixXd NoutP = concatenateHorizontally(Nopa_out, MatrixXd::Zero(nA, nU));
            const MatrixXd NinP = concatenateHorizontally(Nopa_in, MatrixXd::Zero(nA, nU));
            const MatrixXd gainRows = NoutP + (MatrixXd::Identity(nA, nA) * amplifierGain) * NinP;
            S = concatenateVertically(concatenateHorizontally(S, NoutP.transpose()),
                                      concatenateHorizontally(gainRows, MatrixXd::Zero(nA, nA)));
        }

        const MatrixXd Si = pseudoInverse(S);

        if (hasReactive)
        {
            const MatrixXd left = (((2.0 * Z) * Gx) * NxP) * Si;
            store(A, exact.A, left * NxP.transpose() - Z);
            store(B, exact.B, left * U);
            store(C, exact.C, left * NnP.transpose());
            store(D, exact.D, (NoP * Si) * NxP.transpose());
            store(G, exact.G, (NnP * Si) * NxP.transpose());
        }
        if (hasPorts)
        {
            store(F, exact.F, (NoP * Si) * NnP.transpose());
            store(K, exact.K, (NnP * Si) * NnP.transpose());
        }
        store(E, exact.E, (NoP * Si) * U);
        store(H, exact.H, (NnP * Si) * U);
        finishDerivation(freshState);
        return;
    }

    // Type11 elements: one extra solution variable each, plus one shared variable.
    const Eigen::Index nS = nNodes + nU; // no amplifiers on this path
    const MatrixXd W = (2.0 / T) * val11;

    MatrixXd S11 = MatrixXd::Zero(nS + nType11 + 1, nS + nType11 + 1);
    S11.block(0, 0, nS, nS) = S;
    S11.block(0, nS, nS, nType11) = N11.transpose();
    S11.block(nS, 0, nType11, nS) = N11;
    S11.block(nS, nS + nType11, nType11, 1) = W;
    S11.block(nS + nType11, nS, 1, nType11) = val11.transpose();
    S11(nS + nType11, nS + nType11) = 1000.0;

    const MatrixXd Si = pseudoInverse(S11);

    MatrixXd G11 = MatrixXd::Zero(nX + nType11, nX + nType11);
    G11.block(0, 0, nX, nX) = Gx;
    G11.block(nX, nX, nType11, nType11) = W.col(0).asDiagonal();

    const Eigen::Index nCols = nS + nType11 + 1;
    MatrixXd R = MatrixXd::Zero(nX + nType11, nCols);
    R.block(0, 0, nX, nS) = NxP;
    R.block(nX, nS, nType11, nType11).setIdentity();
    MatrixXd L = R;
    L.block(nX, 0, nType11, nCols).setZero();
    L.block(nX, nCols - 1, nType11, 1).setOnes();

    MatrixXd U11 = MatrixXd::Zero(nCols, nU);
    U11.block(nNodes, 0, nU, nU).setIdentity();
    const MatrixXd No11 = concatenateHorizontally(NoP, MatrixXd::Zero(nO, nType11 + 1));
    const MatrixXd Nn11 = concatenateHorizontally(NnP, MatrixXd::Zero(nN, nType11 + 1));

    const MatrixXd left = (((2.0 * Z) * G11) * L) * Si;
    store(A, exact.A, left * R.transpose() - Z);
    store(B, exact.B, left * U11);
    store(C, exact.C, left * Nn11.transpose());
    store(D, exact.D, (No11 * Si) * R.transpose());
    store(G, exact.G, (Nn11 * Si) * R.transpose());
    store(E, exact.E, (No11 * Si) * U11);
    store(H, exact.H, (Nn11 * Si) * U11);
    if (hasPorts)
    {
        store(F, exact.F, (No11 * Si) * Nn11.transpose());
        store(K, exact.K, (Nn11 * Si) * Nn11.transpose());
    }
    finishDerivation(freshState);
}

void Model::finishDerivation(bool freshState)
{
    const Eigen::Index n = x.size();
    const Eigen::Index nN = K.size() > 0 ? K.rows() : 0;

    // The state as it stands, before the reference moves: exact where the step left it.
    ExactVector state = x.cast<double>();
    if (!freshState && dx.size() == n && rest.x.size() == n)
        state = rest.x + dx.cast<double>();

    restSolvable = false;
    restInverse.resize(n, n);
    if (n > 0)
    {
        const MatrixXd IminusA = MatrixXd::Identity(n, n) - MatrixXd(exact.A);
        restInverse = Eigen::PartialPivLU<MatrixXd>(IminusA).inverse();
        restSolvable = Eigen::FullPivLU<MatrixXd>(IminusA).isInvertible() && restInverse.allFinite();
    }
    else
    {
        restSolvable = true;
    }

    if (n > 0 && nN > 0)
    {
        const MatrixXd GW = MatrixXd(exact.G) * MatrixXd(restInverse);
        restPreFromInputs = GW * MatrixXd(exact.B) + MatrixXd(exact.H);
        restK = (MatrixXd(exact.K) + GW * MatrixXd(exact.C)).cast<float>();
    }
    else
    {
        restPreFromInputs = exact.H;
        restK = K;
    }

    // The reference keeps its currents and takes the inputs just stamped; without a usable
    // (I - A)^-1 the zero point serves, which is a rest point of any circuit.
    ExactVector restCurrents = rest.i.size() == nN ? rest.i : ExactVector(ExactVector::Zero(nN));
    ExactVector restInputs = u.cast<double>();
    if (!restSolvable)
    {
        restCurrents.setZero();
        restInputs.setZero();
    }
    ExactVector restState = ExactVector::Zero(n);
    if (n > 0 && restSolvable)
    {
        ExactVector drive = exact.B * restInputs;
        if (nN > 0)
            drive.noalias() += exact.C * restCurrents;
        restState.noalias() = restInverse * drive;
    }

    packStepKernel();
    setRestPoint(restState, restInputs, restCurrents);
    dx = (state - rest.x).cast<float>();
    invalidateLookahead();
}

void Model::setRestPoint(const ExactVector& restState, const ExactVector& restInputs,
                         const ExactVector& restCurrents)
{
    rest.x = restState;
    rest.u = restInputs;
    rest.i = restCurrents;
    packRestPoint();
}

void Model::packStepKernel()
{
    auto& k = kernel;
    k.states = static_cast<int>(x.size());
    k.inputs = restSolvable ? std::min(1, static_cast<int>(u.size())) : static_cast<int>(u.size());
    k.ports = K.size() > 0 ? static_cast<int>(K.rows()) : 0;
    k.outputs = componentCounts[3];
    k.updateRows = (k.states + k.outputs + 3) & ~3;
    k.preRows = (k.ports + 3) & ~3;

    const auto entry = [](const CircuitMatrix& m, int r, int c)
    { return r < m.rows() && c < m.cols() ? m(r, c) : 0.0f; };

    // Columns: the state, then the inputs, then the port currents.
    const int columns = k.states + k.inputs + k.ports;
    for (int c = 0; c < columns; ++c)
    {
        const CircuitMatrix& top = c < k.states ? A : (c < k.states + k.inputs ? B : C);
        const CircuitMatrix& bottom = c < k.states ? D : (c < k.states + k.inputs ? E : F);
        const int local =
            c < k.states ? c : (c < k.states + k.inputs ? c - k.states : c - k.states - k.inputs);

        float* column = k.update + c * k.updateRows;
        for (int r = 0; r < k.updateRows; ++r)
            column[r] = r < k.states ? entry(top, r, local)
                                     : (r < k.states + k.outputs ? entry(bottom, r - k.states, local) : 0.0f);
    }

    for (int c = 0; c < k.states + k.inputs; ++c)
    {
        float* column = k.pre + c * k.preRows;
        for (int r = 0; r < k.preRows; ++r)
            column[r] = r < k.ports ? (c < k.states ? entry(G, r, c) : entry(H, r, c - k.states)) : 0.0f;
    }
}

void Model::packRestPoint()
{
    lookahead.valid = false;
    invalidateLookahead();
    auto& k = kernel;
    const Eigen::Index nO = k.outputs, nN = k.ports;

    // The outputs and port pre-voltages at the rest point, summed in double and rounded once.
    ExactVector restOutputs = ExactVector::Zero(nO);
    if (nO > 0)
    {
        if (k.states > 0)
            restOutputs.noalias() += exact.D * rest.x;
        if (exact.E.cols() > 0)
            restOutputs.noalias() += exact.E * rest.u;
        if (nN > 0)
            restOutputs.noalias() += exact.F * rest.i;
    }
    ExactVector restPre = ExactVector::Zero(nN);
    if (nN > 0)
    {
        if (k.states > 0)
            restPre.noalias() += exact.G * rest.x;
        if (exact.H.cols() > 0)
            restPre.noalias() += exact.H * rest.u;
    }

    for (int r = 0; r < maxStepRows; ++r)
        k.updateBias[r] =
            r >= k.states && r < k.states + nO ? static_cast<float>(restOutputs[r - k.states]) : 0.0f;
    for (int r = 0; r < circuitCapacity; ++r)
    {
        k.preBias[r] = r < nN ? static_cast<float>(restPre[r]) : 0.0f;
        k.restState[r] = r < k.states ? static_cast<float>(rest.x[r]) : 0.0f;
        k.restInputs[r] = r < rest.u.size() ? static_cast<float>(rest.u[r]) : 0.0f;
        k.restCurrents[r] = r < nN ? static_cast<float>(rest.i[r]) : 0.0f;
    }
}

void Model::initialiseState()
{
    if (!computeInitialState)
        return;

    const Eigen::Index n = A.cols();
    if (n == 0)
        return;

    // In double precision throughout, with the derivation's (I - A)^-1: rounded to float, the
    // ill-conditioned (I - A) would move the operating point by millivolts.
    const ExactVector inputs = u.cast<double>();
    ExactVector drive = exact.B * inputs;
    ExactVector currents;

    if (K.size() > 0)
    {
        ExactVector pre0 = restPreFromInputs * inputs;
        CircuitVector p0 = pre0.cast<float>();
        v = p0;
        solveNonlinear(p0, restK, v, i);
        currents = i.cast<double>();
        drive.noalias() += exact.C * currents;
    }

    const ExactVector state = restInverse * drive;
    if (restSolvable)
        setRestPoint(state, inputs, currents);
    x = state.cast<float>();
    dx = (state - rest.x).cast<float>();
    invalidateLookahead();
}

void Model::setInputSample(double sample)
{
    if (componentCounts[2] > 0)
        u[0] = static_cast<float>(sample);
}

namespace
{
using Packet = Eigen::Array4f;
using PacketMap = Eigen::Map<Packet, Eigen::Aligned16>;
using ConstPacketMap = Eigen::Map<const Packet, Eigen::Aligned16>;

// The operand of a packed product, read in up to three pieces (state, inputs, port currents).
struct Operand
{
    const float* piece[3];
    int count[3];
};

// acc = bias + sum over the operand's entries of matrix column times entry, for any multiple of
// four rows.
inline void packedProduct(float* acc, const float* matrix, const float* bias, int rows, const Operand& in)
{
    for (int r = 0; r < rows; r += 4)
        PacketMap(acc + r) = ConstPacketMap(bias + r);

    for (int piece = 0; piece < 3; ++piece)
    {
        const float* entries = in.piece[piece];
        for (int c = 0; c < in.count[piece]; ++c, matrix += rows)
        {
            const float s = entries[c];
            for (int r = 0; r < rows; r += 4)
                PacketMap(acc + r) += ConstPacketMap(matrix + r) * s;
        }
    }
}

inline void copyEntries(float* target, const float* source, int count)
{
    for (int n = 0; n < count; ++n)
        target[n] = source[n];
}

// target = rest + deviation, entry by entry.
inline void addEntries(float* target, const float* rest, const float* deviation, int count)
{
    for (int n = 0; n < count; ++n)
        target[n] = rest[n] + deviation[n];
}

// deviation = value - rest, entry by entry.
inline void subtractEntries(float* deviation, const float* value, const float* rest, int count)
{
    for (int n = 0; n < count; ++n)
        deviation[n] = value[n] - rest[n];
}
} // namespace

// One step with the accumulators in registers: the state and input columns feed the port
// pre-voltages and the update in the same pass, so both dependency chains run side by side;
// the port-current columns follow the solve. Each row sums its terms in column order.
template <int UpdateBlocks, int PreBlocks>
float Model::stepInRegisters()
{
    const auto& k = kernel;
    Packet sum[UpdateBlocks];
    Packet pre[PreBlocks > 0 ? PreBlocks : 1];
    for (int b = 0; b < UpdateBlocks; ++b)
        sum[b] = ConstPacketMap(k.updateBias + 4 * b);
    for (int b = 0; b < PreBlocks; ++b)
        pre[b] = ConstPacketMap(k.preBias + 4 * b);

    float du[circuitCapacity];
    subtractEntries(du, u.data(), k.restInputs, k.inputs);

    const float* updateColumn = k.update;
    const float* preColumn = k.pre;
    const float* pieces[2] = {dx.data(), du};
    const int counts[2] = {k.states, k.inputs};

    for (int piece = 0; piece < 2; ++piece)
    {
        for (int c = 0; c < counts[piece]; ++c)
        {
            const float s = pieces[piece][c];
            for (int b = 0; b < UpdateBlocks; ++b)
                sum[b] += ConstPacketMap(updateColumn + 4 * b) * s;
            updateColumn += 4 * UpdateBlocks;

            for (int b = 0; b < PreBlocks; ++b)
                pre[b] += ConstPacketMap(preColumn + 4 * b) * s;
            preColumn += 4 * PreBlocks;
        }
    }

    alignas(16) float acc[4 * (UpdateBlocks > PreBlocks ? UpdateBlocks : PreBlocks)];

    if constexpr (PreBlocks > 0)
    {
        for (int b = 0; b < PreBlocks; ++b)
            PacketMap(acc + 4 * b) = pre[b];
        p.resize(k.ports);
        copyEntries(p.data(), acc, k.ports);

        solveNonlinear(p, K, v, i);

        for (int c = 0; c < k.ports; ++c, updateColumn += 4 * UpdateBlocks)
        {
            const float s = i[c] - k.restCurrents[c];
            for (int b = 0; b < UpdateBlocks; ++b)
                sum[b] += ConstPacketMap(updateColumn + 4 * b) * s;
        }
    }

    for (int b = 0; b < UpdateBlocks; ++b)
        PacketMap(acc + 4 * b) = sum[b];

    copyEntries(dx.data(), acc, k.states);
    addEntries(x.data(), k.restState, acc, k.states);
    y.resize(k.outputs);
    copyEntries(y.data(), acc + k.states, k.outputs);
    return k.outputs > 0 ? y[0] : 0.0f;
}

// The same step for one shape known at compile time (states, inputs, ports, outputs): every
// loop unrolls, and the sums run in the same order as above, so the results are identical.
template <int States, int Inputs, int Ports, int Outputs>
float Model::stepShape()
{
    constexpr int updateBlocks = (States + Outputs + 3) / 4;
    constexpr int preBlocks = (Ports + 3) / 4;
    const auto& k = kernel;
    const float* state = dx.data();
    float du[Inputs > 0 ? Inputs : 1];
    subtractEntries(du, u.data(), k.restInputs, Inputs);

    Packet sum[updateBlocks];
    for (int b = 0; b < updateBlocks; ++b)
        sum[b] = ConstPacketMap(k.updateBias + 4 * b);

    const float* updateColumn = k.update;
    for (int c = 0; c < States; ++c, updateColumn += 4 * updateBlocks)
        for (int b = 0; b < updateBlocks; ++b)
            sum[b] += ConstPacketMap(updateColumn + 4 * b) * state[c];
    for (int c = 0; c < Inputs; ++c, updateColumn += 4 * updateBlocks)
        for (int b = 0; b < updateBlocks; ++b)
            sum[b] += ConstPacketMap(updateColumn + 4 * b) * du[c];

    alignas(16) float acc[4 * (updateBlocks > preBlocks ? updateBlocks : preBlocks)];

    if constexpr (Ports > 0)
    {
        Packet pre[preBlocks];
        for (int b = 0; b < preBlocks; ++b)
            pre[b] = ConstPacketMap(k.preBias + 4 * b);

        const float* preColumn = k.pre;
        for (int c = 0; c < States; ++c, preColumn += 4 * preBlocks)
            for (int b = 0; b < preBlocks; ++b)
                pre[b] += ConstPacketMap(preColumn + 4 * b) * state[c];
        for (int c = 0; c < Inputs; ++c, preColumn += 4 * preBlocks)
            for (int b = 0; b < preBlocks; ++b)
                pre[b] += ConstPacketMap(preColumn + 4 * b) * du[c];

        for (int b = 0; b < preBlocks; ++b)
            PacketMap(acc + 4 * b) = pre[b];
        p.resize(Ports);
        for (int n = 0; n < Ports; ++n)
            p[n] = acc[n];

        solveNonlinear(p, K, v, i);

        for (int c = 0; c < Ports; ++c, updateColumn += 4 * updateBlocks)
        {
            const float di = i[c] - k.restCurrents[c];
            for (int b = 0; b < updateBlocks; ++b)
                sum[b] += ConstPacketMap(updateColumn + 4 * b) * di;
        }
    }

    for (int b = 0; b < updateBlocks; ++b)
        PacketMap(acc + 4 * b) = sum[b];

    for (int n = 0; n < States; ++n)
    {
        dx[n] = acc[n];
        x[n] = k.restState[n] + acc[n];
    }
    y.resize(Outputs);
    for (int n = 0; n < Outputs; ++n)
        y[n] = acc[States + n];
    return Outputs > 0 ? y[0] : 0.0f;
}

float Model::processSample(float sample)
{
    setInputSample(static_cast<double>(sample));
    invalidateLookahead();

    const auto& k = kernel;

    // Fully unrolled for the circuit this product runs (the pedal: 6 states, its audio input, 1
    // port, 1 output) and for a single clipper stage.
    if (k.states == 6 && k.inputs == 1 && k.ports == 1 && k.outputs == 1)
        return stepShape<6, 1, 1, 1>();
    if (k.states == 1 && k.inputs == 1 && k.ports == 1 && k.outputs == 1)
        return stepShape<1, 1, 1, 1>();

    // Small models (up to 16 states and outputs, 8 ports) keep every sum in registers.
    switch (k.updateRows * 16 + k.preRows)
    {
        case 4 * 16 + 0:
            return stepInRegisters<1, 0>();
        case 4 * 16 + 4:
            return stepInRegisters<1, 1>();
        case 4 * 16 + 8:
            return stepInRegisters<1, 2>();
        case 8 * 16 + 0:
            return stepInRegisters<2, 0>();
        case 8 * 16 + 4:
            return stepInRegisters<2, 1>();
        case 8 * 16 + 8:
            return stepInRegisters<2, 2>();
        case 12 * 16 + 0:
            return stepInRegisters<3, 0>();
        case 12 * 16 + 4:
            return stepInRegisters<3, 1>();
        case 12 * 16 + 8:
            return stepInRegisters<3, 2>();
        case 16 * 16 + 0:
            return stepInRegisters<4, 0>();
        case 16 * 16 + 4:
            return stepInRegisters<4, 1>();
        case 16 * 16 + 8:
            return stepInRegisters<4, 2>();
        default:
            break;
    }

    alignas(16) float acc[maxStepRows];
    float du[circuitCapacity], di[circuitCapacity];
    subtractEntries(du, u.data(), k.restInputs, k.inputs);

    if (k.ports > 0)
    {
        const Operand state = {{dx.data(), du, nullptr}, {k.states, k.inputs, 0}};
        packedProduct(acc, k.pre, k.preBias, k.preRows, state);
        p.resize(k.ports);
        copyEntries(p.data(), acc, k.ports);

        solveNonlinear(p, K, v, i);
        subtractEntries(di, i.data(), k.restCurrents, k.ports);
    }

    const Operand all = {{dx.data(), du, di}, {k.states, k.inputs, k.ports}};
    packedProduct(acc, k.update, k.updateBias, k.updateRows, all);

    copyEntries(dx.data(), acc, k.states);
    addEntries(x.data(), k.restState, acc, k.states);
    y.resize(k.outputs);
    copyEntries(y.data(), acc + k.states, k.outputs);

    // A model without outputs returns silence.
    return k.outputs > 0 ? y[0] : 0.0f;
}

bool Model::canStepOnePort() const
{
    const auto& k = kernel;
    return k.states <= 6 && k.inputs == 1 && k.ports == 1 && k.outputs == 1;
}

void Model::packLookahead(float scale)
{
    auto& k = kernel;
    auto& l = lookahead;
    const int n = k.states;

    // Rows 0 to 6 are the step kernel's own entries, so the state and the output follow the
    // same sums as in processSample.
    const auto update = [&](int row, int column) { return k.update[column * k.updateRows + row]; };
    for (int c = 0; c < 8; ++c)
        for (int r = 0; r < 8; ++r)
            l.columns[8 * c + r] = 0.0f;
    for (int c = 0; c < n + 2; ++c)
    {
        const int column = c < n ? 8 * c : 8 * (c - n + 6);
        for (int r = 0; r < n; ++r)
            l.columns[column + r] = update(r, c);
        l.columns[column + 6] = update(n, c);
    }
    for (int r = 0; r < 8; ++r)
        l.bias[r] = 0.0f;
    l.bias[6] = k.updateBias[n];

    // The next scaled pre-voltage, from products formed in double precision.
    l.fromCurrent = 0.0f;
    if (n > 0)
    {
        const ExactMatrix GA = exact.G * exact.A;
        for (int c = 0; c < n; ++c)
            l.columns[8 * c + 7] = static_cast<float>(scale * GA(0, c));
        l.columns[8 * 6 + 7] = static_cast<float>(scale * (exact.G * exact.B)(0, 0));
        l.fromCurrent = static_cast<float>(scale * (exact.G * exact.C)(0, 0));
    }
    l.fromInput = static_cast<float>(scale * exact.H(0, 0));

    double restPre = 0.0;
    if (n > 0)
        restPre += (exact.G * rest.x)(0, 0);
    restPre += (exact.H * rest.u)(0, 0);
    l.bias[7] = static_cast<float>(scale * restPre);

    l.scale = scale;
    l.valid = true;
}

Model::OnePortStepper Model::beginOnePortSteps(const PiecewiseLinearLaw& law)
{
    if (!lookahead.valid || lookahead.scale != law.scale)
    {
        packLookahead(law.scale);
        invalidateLookahead();
    }

    const auto& k = kernel;
    const int n = k.states;

    OnePortStepper s;
    s.law = law;
    s.lastCell = static_cast<float>(law.count - 1);
    s.columns = lookahead.columns;
    s.bias = lookahead.bias;
    s.fromCurrent = lookahead.fromCurrent;
    s.fromInput = lookahead.fromInput;
    s.restInput = k.restInputs[0];
    s.restCurrent = k.restCurrents[0];
    s.currentRestShare = -(s.fromCurrent * s.restCurrent);

    alignas(16) float state[8] = {};
    for (int r = 0; r < n; ++r)
        state[r] = dx[r];
    state[6] = y.size() > 0 ? y[0] : 0.0f;
    s.stateLow = OnePortStepper::load(state);
    s.stateHigh = OnePortStepper::load(state + 4);

    if (!lookaheadStateValid)
    {
        // From the state itself: scale (pr + G dx), the next pre-voltage without the input's share.
        double position = 0.0;
        if (n > 0)
            position += (exact.G * (rest.x + dx.cast<double>()))(0, 0);
        position += (exact.H * rest.u)(0, 0);
        ahead = static_cast<float>(law.scale * position);
        aheadFromCurrent = lookahead.fromCurrent * k.restCurrents[0];
    }
    s.ahead = ahead;
    s.aheadFromCurrent = aheadFromCurrent;

    s.lastSample = u.size() > 0 ? u[0] : 0.0f;
    s.current = i.size() > 0 ? i[0] : 0.0f;
    s.pre = p.size() > 0 ? law.scale * p[0] : 0.0f;
    return s;
}

void Model::finishOnePortSteps(const OnePortStepper& s)
{
    const auto& k = kernel;
    const int n = k.states;
    alignas(16) float state[8];
    OnePortStepper::store(state, s.stateLow);
    OnePortStepper::store(state + 4, s.stateHigh);
    for (int r = 0; r < n; ++r)
    {
        dx[r] = state[r];
        x[r] = k.restState[r] + state[r];
    }
    u[0] = s.lastSample;
    y.resize(1);
    y[0] = state[6];
    p.resize(1);
    p[0] = s.pre / s.law.scale;
    i[0] = s.current;

    ahead = s.ahead;
    aheadFromCurrent = s.aheadFromCurrent;
    lookaheadStateValid = true;
}

void Model::solveNonlinear(const CircuitVector& pre, const CircuitMatrix& Kmat, CircuitVector& volts,
                           CircuitVector& currents)
{
    if (customSolver != nullptr)
    {
        customSolver->solve(pre, Kmat, x, currents);
        return;
    }

    if (currents.size() == 4)
    {
        solveNewton4(pre, Kmat, volts, currents);
        return;
    }

    const Eigen::Index n = currents.size();
    CircuitVector vk = volts;
    if (!vk.allFinite())
        vk.setZero();
    CircuitVector ik = CircuitVector::Zero(n);
    CircuitMatrix J = CircuitMatrix::Zero(n, n);
    const CircuitMatrix I = CircuitMatrix::Identity(n, n);
    float lambda = 1.0f;

    // The last iterate at which the law and the residual were finite. A step that leaves the
    // law's float range (sinh or exp overflowing) is halved back toward it instead of taken, and
    // halved on until its residual is below that iterate's: the first finite point on the way
    // back can still lie far up an exponential. Before the first such iterate, zero volts serves.
    CircuitVector lastFinite = CircuitVector::Zero(n);
    float lastFiniteResidual = std::numeric_limits<float>::infinity(); // squared length
    bool cutting = false;

    CircuitMatrix M;
    CircuitMatrix Minv;
    CircuitVector r, delta, vn, rn;

    for (int k = 0; k < maxIterations; ++k)
    {
        nonlinearity->evaluate(vk, ik, J);

        M.noalias() = Kmat * J;
        M -= I;
        r = pre - vk;
        r.noalias() += Kmat * ik;

        // One test for all three: a squared length beyond float range counts as overflow too.
        const float residual = r.squaredNorm();
        const bool finite = std::isfinite(residual + M.squaredNorm() + ik.squaredNorm());
        if (!finite || (cutting && !(residual < lastFiniteResidual)))
        {
            cutting = true;
            vk = 0.5f * (lastFinite + vk);
            continue;
        }
        cutting = false;
        lastFinite = vk;
        lastFiniteResidual = residual;

        // For one port the LU's inverse is the reciprocal, without the decomposition's overhead.
        if (n == 1)
            Minv = CircuitMatrix::Constant(1, 1, 1.0f / M(0, 0));
        else
            Minv = Eigen::PartialPivLU<CircuitMatrix>(M).inverse();
        delta.noalias() = Minv * r;
        if (!delta.allFinite())
            break; // a singular M: the last iterate stands

        vn = vk - lambda * delta;
        const float d = (vn - vk).norm();

        if (d < tolerance)
        {
            vk = vn;
            break;
        }

        if (newtonVariant != 1)
        {
            vk = vn;
            continue;
        }

        nonlinearity->evaluate(vn, ik, J);
        rn = pre - vn;
        rn.noalias() += Kmat * ik;

        // Written so that a non-finite trial residual counts as no better.
        if (!(rn.norm() < r.norm()))
        {
            lambda *= 0.5f;
        }
        else
        {
            lambda = 1.0f;
            vk = vn;
        }
    }

    if (cutting)
        vk = lastFinite;
    nonlinearity->evaluate(vk, ik, J);
    if (!ik.allFinite())
    {
        vk = lastFinite;
        nonlinearity->evaluate(vk, ik, J);
    }
    currents = ik;
    volts = vk;
}

void Model::solveNewton4(const CircuitVector& pre, const CircuitMatrix& Kmat, CircuitVector& volts,
                         CircuitVector& currents)
{
    Eigen::Vector4f vk = volts.head<4>();
    const Eigen::Vector4f pk = pre.head<4>();
    const Eigen::Matrix4f K4 = Kmat.topLeftCorner<4, 4>();
    Eigen::Vector4f ik = Eigen::Vector4f::Zero();
    Eigen::Matrix4f J = Eigen::Matrix4f::Zero();
    const Eigen::Matrix4f I = Eigen::Matrix4f::Identity();

    for (int k = 0; k < maxIterations; ++k)
    {
        nonlinearity->evaluateFixed4(vk, ik, J);

        const Eigen::Matrix4f M = K4 * J - I;
        const Eigen::Vector4f r = K4 * ik + pk - vk;
        const Eigen::Vector4f delta = M.inverse() * r;

        const Eigen::Vector4f vn = vk - 1.0f * delta;
        const float d = (vn - vk).norm();
        vk = vn;

        if (d < tolerance)
            break;
    }

    nonlinearity->evaluateFixed4(vk, ik, J);
    currents.resize(4);
    currents = ik;
    volts.resize(4);
    volts = vk;
}

Model::LutCell Model::locateLut(float xIn, const std::vector<float>& axis)
{
    const int size = static_cast<int>(axis.size());
    const float first = axis[0];
    const float last = axis[size_t(size - 1)];

    // Written so that a NaN ends up at the lower end.
    const float xc = std::max(first, std::min(xIn, last));

    // The index comes from the whole span; one cell of correction absorbs the rounding of the
    // stored grid values, so that 0 <= f <= 1.
    const float s = static_cast<float>(size - 1) / (last - first);
    int k = static_cast<int>((xc - first) * s);
    k = std::max(0, std::min(k, size - 2));

    if (axis[size_t(k)] > xc && k > 0)
        --k;
    else if (axis[size_t(k + 1)] < xc && k < size - 2)
        ++k;

    const float x0 = axis[size_t(k)];
    return {k, (xc - x0) / (axis[size_t(k + 1)] - x0)};
}

float Model::interpolateLut(float x, const std::vector<float>& axis, const std::vector<float>& table)
{
    const LutCell cell = locateLut(x, axis);
    return (1.0f - cell.f) * table[size_t(cell.k)] + cell.f * table[size_t(cell.k + 1)];
}
