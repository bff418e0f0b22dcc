#pragma once

#include "engine/CircuitComponent.h"
#include "engine/CircuitMatrix.h"
#include "engine/CustomSolver.h"
#include "engine/Nonlinearity.h"
#include "engine/PiecewiseLinearLaw.h"

#include <Eigen/Dense>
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
    // amplifiers or placed before a capacitor or inductor; and, naming both counts, for a law
    // whose port count is not the netlist's.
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

    // The Newton solve for exactly four ports, on fixed-size values (the law's evaluateFixed4).
    void solveNewton4(const CircuitVector& p, const CircuitMatrix& K, CircuitVector& v, CircuitVector& i);
    // Replaces the law; throws std::invalid_argument, keeping the present one, when the new law's
    // port count is not the netlist's.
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

    // Newton's settings: the iteration cap, and the step length (volts) at which it stops. The
    // stop must lie well below a diode's n Vt (about 45 mV), the step Newton takes down an
    // exponential far from its root: 1e-5 V ends within float precision of the root.
    int maxIterations = 30;
    float tolerance = 1e-5f;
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
    // The element law; createNonlinearity checks its port count, a law assigned here must match.
    std::unique_ptr<Nonlinearity> nonlinearity;

    double sampleRate;
    double T;
    int newtonVariant; // 1: the step-halving Newton, on both paths; any other value the plain one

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

#include "engine/ModelOnePortStepper.h"
