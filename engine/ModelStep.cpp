// Model: processSample, over the step's products packed once per derivation.
#include "engine/Model.h"

#include <algorithm>

// Lays the step's matrices out as two column-major blocks of aligned float rows, with the row
// counts rounded up to multiples of four. With 5 states and 1 output, updateRows is (6 + 3) & ~3 =
// 8, so two rows are padding; with no ports preRows is 0. packRestPoint reads the sizes set here,
// so this has to run first.
void Model::packStepKernel()
{
    auto& k = kernel;
    k.states = static_cast<int>(x.size());
    // With restSolvable only u[0] gets a column, the one entry setInputSample writes. The other
    // inputs then count only through rest.u in the biases, which holds as long as they stay at
    // rest.
    k.inputs = restSolvable ? std::min(1, static_cast<int>(u.size())) : static_cast<int>(u.size());
    k.ports = K.size() > 0 ? static_cast<int>(K.rows()) : 0;
    k.outputs = componentCounts[3];
    k.updateRows = (k.states + k.outputs + 3) & ~3;
    k.preRows = (k.ports + 3) & ~3;

    // A matrix smaller than the kernel's sizes, or an empty one, packs as zeros instead of being
    // read out of bounds.
    const auto entry = [](const CircuitMatrix& m, int r, int c)
    { return r < m.rows() && c < m.cols() ? m(r, c) : 0.0f; };

    // Columns: the state, then the inputs, then the port currents.
    const int columns = k.states + k.inputs + k.ports;
    for (int c = 0; c < columns; ++c)
    {
        // State rows come from A, B and C and output rows from D, E and F, so one pass over the
        // columns yields both the next state and the outputs.
        const CircuitMatrix& top = c < k.states ? A : (c < k.states + k.inputs ? B : C);
        const CircuitMatrix& bottom = c < k.states ? D : (c < k.states + k.inputs ? E : F);
        const int local =
            c < k.states ? c : (c < k.states + k.inputs ? c - k.states : c - k.states - k.inputs);

        // Columns follow each other without gaps, updateRows apart. The step walks them with a
        // running pointer, so this order and stride must match its operands. Rows past the outputs
        // are zero padding.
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

// Computes what the step adds to its products of deviations. The step works on distances from the
// rest point, so the large constant parts are summed here in double and don't cost float precision
// on each sample.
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
    // The currents' share through K is left out here, as K goes to solveNonlinear separately.
    ExactVector restPre = ExactVector::Zero(nN);
    if (nN > 0)
    {
        if (k.states > 0)
            restPre.noalias() += exact.G * rest.x;
        if (exact.H.cols() > 0)
            restPre.noalias() += exact.H * rest.u;
    }

    // State rows get a zero bias because the update yields the next deviation, not the state: with
    // every deviation at zero the state stays at rest. The loop runs to the full capacity so that
    // the padding rows and entries left by a larger model are zero too.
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
    // Pieces must come in the order their columns were packed. A piece may be null if its count is
    // zero, since it is then not read.
    const float* piece[3];
    int count[3];
};

// acc = bias + sum over the operand's entries of matrix column times entry, for any multiple of
// four rows.
inline void packedProduct(float* acc, const float* matrix, const float* bias, int rows, const Operand& in)
{
    // The maps are declared Aligned16, so acc, matrix and bias must all start on 16-byte
    // boundaries.
    for (int r = 0; r < rows; r += 4)
        PacketMap(acc + r) = ConstPacketMap(bias + r);

    for (int piece = 0; piece < 3; ++piece)
    {
        const float* entries = in.piece[piece];
        // The matrix pointer runs on from one piece to the next and isn't reset.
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
    // UpdateBlocks and PreBlocks must equal updateRows / 4 and preRows / 4, or the column pointers
    // drift from the packed layout.
    Packet sum[UpdateBlocks];
    // An array can't have zero length, so a model without ports keeps one unused packet.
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

    // One buffer serves both results in turn, so it takes the larger size. The pre-voltages are
    // copied to p before the update overwrites them.
    alignas(16) float acc[4 * (UpdateBlocks > PreBlocks ? UpdateBlocks : PreBlocks)];

    if constexpr (PreBlocks > 0)
    {
        for (int b = 0; b < PreBlocks; ++b)
            PacketMap(acc + 4 * b) = pre[b];
        p.resize(k.ports);
        copyEntries(p.data(), acc, k.ports);

        // The currents in i feed the remaining columns, so the solve must come after the last
        // pre-voltage term and before the loop below. At this point updateColumn already stands at
        // the first port-current column.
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

    // dx is overwritten only now, because the sums above read the old deviation. x is rebuilt from
    // the rest state each time, so dx is what carries the state from step to step.
    copyEntries(dx.data(), acc, k.states);
    addEntries(x.data(), k.restState, acc, k.states);
    y.resize(k.outputs);
    copyEntries(y.data(), acc + k.states, k.outputs);
    return k.outputs > 0 ? y[0] : 0.0f;
}

float Model::processSample(float sample)
{
    // The sample must be in u before du is formed from it.
    setInputSample(static_cast<double>(sample));
    invalidateLookahead();

    const auto& k = kernel;

    // Small models (up to 16 states and outputs, 8 ports) keep every sum in registers.
    switch (k.updateRows * 16 + k.preRows)
    {
        // The key joins both padded row counts. With 5 states, 1 output and 3 ports they are 8 and
        // 4, giving 8 * 16 + 4 and so stepInRegisters<2, 1>.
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
        // Larger models, such as one with 17 states and outputs (updateRows 20), take the general
        // path below, which does the same arithmetic in memory.
        default:
            break;
    }

    alignas(16) float acc[maxStepRows];
    // di stays unset without ports, and its count of zero in the operand below keeps it from being
    // read.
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

    // packedProduct reads dx while it writes acc, so the new deviation is copied back only after
    // the product is complete.
    copyEntries(dx.data(), acc, k.states);
    addEntries(x.data(), k.restState, acc, k.states);
    y.resize(k.outputs);
    copyEntries(y.data(), acc + k.states, k.outputs);

    // A model without outputs returns silence.
    return k.outputs > 0 ? y[0] : 0.0f;
}
