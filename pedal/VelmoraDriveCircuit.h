#pragma once

#include "engine/CustomSolver.h"
#include "engine/Model.h"

#include <memory>
#include <vector>

// The drive potentiometer's law: 1.0125 (1 - (1/81)^drive), 0 at drive 0 and exactly 1 at 1.
double audioTaper(double drive);

// Appends one embedded table's float32 values to values. A blob is a little-endian u32 count,
// for the value tables a u32 header word 1, then count float32 values; a value beyond the
// blob's end is appended as 0.
void loadTable(const char* data, int sizeInBytes, std::vector<float>& values);

// The pedal as the circuit engine sees it: its netlist, the drive law, the model built from it,
// and a table solver for the clipper's one-port equation.
class VelmoraDriveCircuit
{
public:
    // Looks the clipper's port current up in the 88.2 kHz and 192 kHz tables (one shared cell)
    // and blends the two linearly by the model's sample rate. Beyond the grid's ends the port
    // voltage is held at its end value through K. It answers the model's operating point and
    // processSample; the circuit's own steps read its PortLines, which outside the tables' span
    // follow the diode law itself.
    class LutSolver : public CustomSolver
    {
    public:
        ~LutSolver() override = default;
        void solve(const CircuitVector& p, const CircuitMatrix& K, const CircuitVector& state,
                   CircuitVector& i) override;

        double sampleRate = 44100.0;
        std::vector<float> axis;
        std::vector<float> table88k;
        std::vector<float> table192k;

    private:
        // Grid values per volt, worked out again whenever the axis is replaced.
        const float* scaledAxis = nullptr;
        size_t scaledAxisSize = 0;
        float gridScale = 0.0f;
    };

    // The clipper's law as the stepper reads it at one rate: straight lines between grid points
    // from -400 V to 400 V (see PiecewiseLinearLaw), for the model's port resistance K at that
    // rate. Inside the tables' span, 88.2 to 192 kHz, the tables' grid with the two tables
    // blended by the rate as the solver blends them; outside it, the diode pair's law solved at
    // that K on a grid twice as fine. Beyond the grid's ends the port voltage is held and the
    // extra pre-voltage falls across K.
    struct PortLines
    {
        double sampleRate = 0.0;
        float portResistance = 0.0f;
        std::vector<float> lines;
        int count = 0;
        float origin = 0.0f, scale = 1.0f;
    };
    using SharedPortLines = std::shared_ptr<const PortLines>;

    VelmoraDriveCircuit();
    virtual void prepare(double newSampleRate);
    virtual ~VelmoraDriveCircuit() = default;

    void setDrive(float newDrive);
    float getDrive() const { return drive; }
    void setLevel(float newLevel) { level = newLevel; }
    float getLevel() const { return level; }

    // Lines for a rate at the present drive (allocates; outside the span it solves the law).
    SharedPortLines makePortLines(double rate) const;
    // Lines made ahead, which prepare and setDrive take instead of making their own when rate
    // and K match; so a prepare at one of those rates allocates no lines and solves nothing.
    void setPreparedPortLines(const std::vector<SharedPortLines>& prepared);
    const PortLines& getPortLines() const { return *portLines; }

    // Back to the DC operating point for silence at the present rate and drive; allocates nothing.
    void resetState();

    // In place: each sample replaced by one step of the model.
    void process(float* samples, int numSamples);

    // The same steps one at a time, with the table solve inline: a loop that runs other stages
    // around the circuit keeps the model's state in registers between finishSteps calls.
    Model::OnePortStepper beginSteps() { return model->beginOnePortSteps(portLaw); }
    void finishSteps(const Model::OnePortStepper& steps) { model->finishOnePortSteps(steps); }

    Model& getModel() { return *model; }
    const Model& getModel() const { return *model; }

private:
    SharedPortLines makePortLines(double rate, float portResistance) const;
    // The lines for the model's rate and K: the ones in use, one made ahead, or new ones.
    void updatePortLaw();

    double sampleRate = 44100.0;
    LutSolver lutSolver;
    SharedPortLines portLines;
    std::vector<SharedPortLines> preparedPortLines;
    PiecewiseLinearLaw portLaw;
    float drive = -1.0f; // -1: never set
    float level = -1.0f;
    std::unique_ptr<Model> model; // destroyed before the solver it points to
};
