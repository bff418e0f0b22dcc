// Model: setting up and handing back the one-port stepper.
#include "engine/Model.h"

// Six states is the limit because the stepper's eight lanes also hold the output and the next
// pre-voltage. beginOnePortSteps does not check this itself.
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
    // The stepper multiplies all eight columns whatever the state count, so unused ones must be
    // zero.
    for (int c = 0; c < 8; ++c)
        for (int r = 0; r < 8; ++r)
            l.columns[8 * c + r] = 0.0f;
    for (int c = 0; c < n + 2; ++c)
    {
        // States keep their column; the input moves to column 6 and the current to column 7. With
        // n = 2, c = 2 starts at 48 and c = 3 at 56, the offsets accumulate loads.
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

// The stepper points into this model's lookahead arrays, so the model must outlive it and not be
// re-derived while it runs.
Model::OnePortStepper Model::beginOnePortSteps(const PiecewiseLinearLaw& law)
{
    // Row 7 and the separate shares have the scale multiplied in, and so has the carried
    // pre-voltage; a new scale makes both useless.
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
        // Cancels currentRestShare in the first step, as the position above is already complete.
        aheadFromCurrent = lookahead.fromCurrent * k.restCurrents[0];
    }
    s.ahead = ahead;
    s.aheadFromCurrent = aheadFromCurrent;

    // Copied so that handing the stepper back before any step leaves these values as they were.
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
    // Unlike y and p, u and i are not resized here and must already have an entry.
    u[0] = s.lastSample;
    y.resize(1);
    y[0] = state[6];
    p.resize(1);
    p[0] = s.pre / s.law.scale;
    i[0] = s.current;

    // Carrying both terms over lets the next stepper with the same scale continue with the same
    // floats, as if the run had not been split.
    ahead = s.ahead;
    aheadFromCurrent = s.aheadFromCurrent;
    lookaheadStateValid = true;
}
