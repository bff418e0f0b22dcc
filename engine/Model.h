#pragma once

#include "engine/CircuitComponent.h"
#include "engine/CircuitMatrix.h"
#include "engine/CustomSolver.h"
#include "engine/Nonlinearity.h"
#include "engine/PiecewiseLinearLaw.h"

#include <Eigen/Dense>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#include <memory>
#include <vector>

// A discrete-time state-space model of a netlist, built with the nodal DK method:
//   p = G x + H u,  v = p + K i(v),  y = D x + E u + F i,  x' = A x + B u + C i.
// The matrices are derived in double precision on every rebuild and stored in single precision
// with inline storage, so stepping the model allocates nothing. Build it on the heap: it is large.
class Model
{
public:
    // Throws std::invalid_argument, naming the record, for a netlist the model cannot hold: a
    // dimension over 28, a node list shorter than its type reads, or Type11 records mixed with
    // amplifiers or placed before a capacitor or inductor.
    Model(const std::vector<CircuitComponent>& netlist, double sampleRate, NonlinearityKind kind,
          int newtonVariant, bool computeInitialState);
    virtual ~Model();

    // Port equation v = p + K i(v): custom solver if installed, else four-port or general Newton.
    virtual void solveNonlinear(const CircuitVector& p, const CircuitMatrix& K, CircuitVector& v,
                                CircuitVector& i);

    // Adds the per-category counts of the netlist to counts[0..8] (see componentCounts).
    static void countComponents(const std::vector<CircuitComponent>& netlist, int* counts);

    // Re-stamps the netlist and re-derives the matrices; the state x is kept.
    void rebuild();
    // New rate: the state starts afresh at the new DC operating point.
    void setSampleRate(double newSampleRate);
    // Sets x to the DC operating point for the present inputs.
    void initialiseState();

    float processSample(float sample);

    // Steps a model with one nonlinear port, one output and up to six states sample by sample,
    // with the port's law given inline instead of the solve (no virtual call), and the state
    // held in the stepper between its steps; finishOnePortSteps hands it back to the model. The
    // port's pre-voltage for the next sample is formed during this one, from the state before
    // the update, so that a step waits on little more than one read of the law.
    class OnePortStepper;
    bool canStepOnePort() const;
    OnePortStepper beginOnePortSteps(const PiecewiseLinearLaw& law);
    void finishOnePortSteps(const OnePortStepper& stepper);
    void setInputSample(double sample);

    void solveNewton4(const CircuitVector& p, const CircuitMatrix& K, CircuitVector& v, CircuitVector& i);
    void createNonlinearity(NonlinearityKind kind);

    void computeSystemMatrices(const Eigen::MatrixXd& Nr, const Eigen::MatrixXd& Gr,
                               const Eigen::MatrixXd& Nx, const Eigen::MatrixXd& Gx,
                               const Eigen::MatrixXd& Nn, const Eigen::MatrixXd& Nu,
                               const Eigen::MatrixXd& No, const Eigen::MatrixXd& Z,
                               const Eigen::MatrixXd& Nopa_in, const Eigen::MatrixXd& Nopa_out,
                               const Eigen::MatrixXd& N11, const Eigen::MatrixXd& val11,
                               const Eigen::MatrixXd& Gopa);

    static Eigen::MatrixXd concatenateVertically(Eigen::MatrixXd top, Eigen::MatrixXd bottom);
    static Eigen::MatrixXd concatenateHorizontally(Eigen::MatrixXd left, Eigen::MatrixXd right);

    // Linear interpolation of table over an ascending, evenly spaced axis; clamped at both ends.
    static float interpolateLut(float x, const std::vector<float>& axis, const std::vector<float>& table);

    // The cell of the axis that holds x (clamped; NaN goes to the lower end) and the position
    // within it, 0 <= f <= 1. Constant time: the index is computed, not searched.
    struct LutCell
    {
        int k;
        float f;
    };
    static LutCell locateLut(float x, const std::vector<float>& axis);

    int maxIterations = 30;
    float tolerance = 0.1f;
    bool computeInitialState;
    std::vector<CircuitComponent> netlist;

    CircuitMatrix A, B, C, D, E, F, G, H, K;

    // The nine matrices as derived, before rounding to single precision.
    struct ExactMatrices
    {
        ExactMatrix A, B, C, D, E, F, G, H, K;
    } exact;

    // x mirrors the state after every step; the step itself advances the state's deviation from
    // a rest point (see below), so x is for reading: a write to it does not reach the step.
    CircuitVector y, x, u, v, i, p;

    CustomSolver* customSolver = nullptr;
    std::unique_ptr<Nonlinearity> nonlinearity;

    double sampleRate;
    double T;
    int newtonVariant;

    // resistors, reactive elements, inputs, outputs, amplifiers, reserved records, nonlinear
    // ports, node count, Type11 records
    int componentCounts[9] = {};
    bool initialStatePending = true;

    // Newton's factor of the amplifier's output pair on its input pair.
    static constexpr double amplifierGain = 100000.0;

private:
    // The step works on the state's deviation from a rest point of the unrounded equations,
    // (xr, ur, ir) with xr = A xr + B ur + C ir in double precision: the rounding of A (whose
    // entries lie close to 1) and of the sums then cannot move the operating point, and slow
    // states near rest keep their full resolution. x mirrors the state itself after every step.
    struct RestPoint
    {
        ExactVector x, u, i;
    };

    // After each derivation: the rest-point solution (I - A)^-1 and the reference moved to the
    // new matrices, with the state kept (or zero when x was empty before the derivation).
    void finishDerivation(bool freshState);
    void setRestPoint(const ExactVector& restState, const ExactVector& restInputs,
                      const ExactVector& restCurrents);

    // The step's products packed once per derivation, so that a sample costs little more than
    // its multiply-adds: [p] = [G H] [dx; du] + pr and [dx'; y] = [A B C; D E F] [dx; du; di] +
    // [0; yr], column-major with the row count padded to a multiple of four. Only inputs that
    // can differ from the rest point have columns: the audio input, once the others are part of
    // it.
    void packStepKernel();
    void packRestPoint();
    template <int UpdateBlocks, int PreBlocks>
    float stepInRegisters();
    template <int States, int Inputs, int Ports, int Outputs>
    float stepShape();

    static constexpr int maxStepRows = 2 * circuitCapacity;
    static constexpr int maxStepColumns = 3 * circuitCapacity;

    RestPoint rest;
    bool restSolvable = false;     // (I - A) is invertible
    ExactMatrix restInverse;       // (I - A)^-1
    ExactMatrix restPreFromInputs; // G (I - A)^-1 B + H
    CircuitMatrix restK;           // K + G (I - A)^-1 C
    CircuitVector dx;

    // The one-port stepper's products: rows 0 to 5 the state update, row 6 the output (as in
    // the step kernel), row 7 the next port pre-voltage in the law's scale,
    // scale (G A dx + G B du + pr); columns the six states, the input, the port current. The
    // port current's share of the next pre-voltage, scale G C di, and the next input's,
    // scale H du, are added separately.
    void packLookahead(float scale);
    void invalidateLookahead() { lookaheadStateValid = false; }

    struct Lookahead
    {
        bool valid = false;
        float scale = 0.0f;
        alignas(16) float columns[8 * 8] = {};
        alignas(16) float bias[8] = {};
        float fromCurrent = 0.0f, fromInput = 0.0f;
    } lookahead;

    // Where the last stepper left the next scaled pre-voltage:
    // ahead + fromInput du - fromCurrent restCurrent + aheadFromCurrent (fromCurrent times the current).
    bool lookaheadStateValid = false;
    float ahead = 0.0f, aheadFromCurrent = 0.0f;

    struct StepKernel
    {
        int states = 0, inputs = 0, ports = 0, outputs = 0;
        int updateRows = 0, preRows = 0;
        alignas(16) float update[maxStepRows * maxStepColumns] = {};
        alignas(16) float pre[circuitCapacity * 2 * circuitCapacity] = {};
        alignas(16) float updateBias[maxStepRows] = {};
        alignas(16) float preBias[circuitCapacity] = {};
        float restState[circuitCapacity] = {};
        float restInputs[circuitCapacity] = {};
        float restCurrents[circuitCapacity] = {};
    } kernel;
};

class Model::OnePortStepper
{
public:
    float step(float sample)
    {
        const float du = sample - restInput;

        // The port's pre-voltage (scaled) and its cell, from the sums of the last step; the
        // current's share comes last, as that is what the previous step waited for, and its rest
        // value is taken off beforehand.
        const float fromState = (ahead + fromInput * du) + currentRestShare;
        const float q = fromState + aheadFromCurrent;
        const float position = (fromState + law.origin) + aheadFromCurrent;
        current = lineAt(position, q);
        const float di = current - restCurrent;

        // The next state, the output and the next pre-voltage's state share, in sums of pairs so
        // that they are ready again by the time the next cell is known.
        Packet low, high;
        accumulate(du, di, low, high);
        stateLow = low;
        stateHigh = high;
        aheadFromCurrent = fromCurrent * current;
        lastSample = sample;
        pre = q;
        return output(high);
    }

private:
    friend class Model;

#if defined(__SSE2__) || defined(_M_X64)
    using Packet = __m128;
    static Packet load(const float* p)
    {
        return _mm_load_ps(p);
    }
    static void store(float* p, Packet v)
    {
        _mm_store_ps(p, v);
    }
    // The integer shuffle leaves its source alone, which saves SSE2 a copy per broadcast.
    template <int Lane>
    static Packet broadcast(Packet v)
    {
        return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v), _MM_SHUFFLE(Lane, Lane, Lane, Lane)));
    }
    static Packet splat(float v)
    {
        return _mm_set1_ps(v);
    }
    static Packet add(Packet a, Packet b)
    {
        return _mm_add_ps(a, b);
    }
    static Packet mul(Packet a, Packet b)
    {
        return _mm_mul_ps(a, b);
    }
    static float lane3(Packet v)
    {
        return _mm_cvtss_f32(broadcast<3>(v));
    }
    static float output(Packet high)
    {
        return _mm_cvtss_f32(_mm_movehl_ps(high, high));
    }

    float lineAt(float position, float q) const
    {
        // Clamped to the cells (a NaN to the first), then truncated: the cell's index.
        // (Broadcasts, which cost a shuffle; lanes 1 to 3 are not read.)
        const __m128 clamped =
            _mm_min_ss(_mm_max_ss(_mm_set1_ps(position), _mm_setzero_ps()), _mm_set1_ps(lastCell));
#if defined(__x86_64__) || defined(_M_X64)
        const auto j = _mm_cvttss_si64(clamped);
#else
        const auto j = _mm_cvttss_si32(clamped);
#endif
        const float* line = law.lines + 2 * j;
        return line[0] + line[1] * q;
    }
#else
    struct Packet
    {
        float v[4];
    };
    static Packet load(const float* p)
    {
        return {{p[0], p[1], p[2], p[3]}};
    }
    static void store(float* p, Packet v)
    {
        std::copy(v.v, v.v + 4, p);
    }
    template <int Lane>
    static Packet broadcast(Packet p)
    {
        return {{p.v[Lane], p.v[Lane], p.v[Lane], p.v[Lane]}};
    }
    static Packet splat(float v)
    {
        return {{v, v, v, v}};
    }
    static Packet add(Packet a, Packet b)
    {
        return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
    }
    static Packet mul(Packet a, Packet b)
    {
        return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
    }
    static float lane3(Packet p)
    {
        return p.v[3];
    }
    static float output(Packet high)
    {
        return high.v[2];
    }

    float lineAt(float position, float q) const
    {
        const float clamped = std::max(0.0f, std::min(position, lastCell));
        const float* line = law.lines + 2 * static_cast<int>(clamped);
        return line[0] + line[1] * q;
    }
#endif

    // low = rows 0 to 3, high = rows 4 to 7 of bias + columns times (state, du, di); the state
    // and input columns do not wait for di. Row 7 (the next pre-voltage) takes no di column.
    void accumulate(float du, float di, Packet& low, Packet& high)
    {
        const Packet s0 = broadcast<0>(stateLow), s1 = broadcast<1>(stateLow), s2 = broadcast<2>(stateLow),
                     s3 = broadcast<3>(stateLow), s4 = broadcast<0>(stateHigh), s5 = broadcast<1>(stateHigh);
        const Packet input = splat(du);
        const float* c = columns;

        const Packet lowState = add(add(add(mul(load(c), s0), mul(load(c + 8), s1)),
                                        add(mul(load(c + 16), s2), mul(load(c + 24), s3))),
                                    add(add(mul(load(c + 32), s4), mul(load(c + 40), s5)),
                                        add(load(bias), mul(load(c + 48), input))));
        const Packet highState = add(add(add(mul(load(c + 4), s0), mul(load(c + 12), s1)),
                                         add(mul(load(c + 20), s2), mul(load(c + 28), s3))),
                                     add(add(mul(load(c + 36), s4), mul(load(c + 44), s5)),
                                         add(load(bias + 4), mul(load(c + 52), input))));
        ahead = lane3(highState);

        const Packet current = splat(di);
        low = add(lowState, mul(load(c + 56), current));
        high = add(highState, mul(load(c + 60), current));
    }

    PiecewiseLinearLaw law;
    float lastCell = 0.0f;
    const float* columns = nullptr;
    const float* bias = nullptr;
    Packet stateLow{}, stateHigh{};
    float ahead = 0.0f, aheadFromCurrent = 0.0f, fromCurrent = 0.0f, fromInput = 0.0f;
    float restInput = 0.0f, restCurrent = 0.0f, currentRestShare = 0.0f; // -fromCurrent restCurrent
    float pre = 0.0f, current = 0.0f, lastSample = 0.0f;                 // pre: the last scaled pre-voltage
};
