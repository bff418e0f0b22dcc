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
    // voltage is held at its end value through K.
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

    VelmoraDriveCircuit();
    virtual void prepare(double newSampleRate);
    virtual ~VelmoraDriveCircuit() = default;

    void setDrive(float newDrive);
    float getDrive() const { return drive; }
    void setLevel(float newLevel) { level = newLevel; }
    float getLevel() const { return level; }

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
    // The solver's answer as lines over its grid: both tables blended for the model's rate, and
    // beyond the grid's ends the lines the solver follows there (the port voltage held, the
    // extra pre-voltage across K). Redrawn when the rate or K changes.
    void updatePortLaw();

    double sampleRate = 44100.0;
    LutSolver lutSolver;
    std::vector<float> portLines;
    PiecewiseLinearLaw portLaw;
    float portLawK = 0.0f;
    float drive = -1.0f; // -1: never set
    float level = -1.0f;
    std::unique_ptr<Model> model; // destroyed before the solver it points to
};
