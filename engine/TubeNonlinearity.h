#pragma once

#include "engine/Nonlinearity.h"

#include <array>
#include <vector>

// log(1 + e^x), answered by x itself once the exponential would overflow.
float softplus(float x);

// A triode's grid port in port-current form: -Ig, its slope by Vgk, and its slope by Vpk (always
// 0). A soft knee centred on 0.35 V, half-width 0.5 V, 1300 ohms above it.
void gridCurrent(float Vgk, float& current, float& dCurrentByVgk, float& dCurrentByVpk);

// Constants and plate-current equation of the triodes (a 12AX7-like small-signal tube).
class TubeCurrentProvider
{
public:
    // The plate port current -Ip and its derivatives by Vgk and Vpk, all in port-current form.
    void triodeCurrent(float Vgk, float Vpk, float& current, float& dCurrentByVgk,
                       float& dCurrentByVpk) const;

    float mu = 100.0f;
    float ex = 1.4f;
    float kG1 = 1060.0f;
    float kP = 600.0f;
    float kVB = 300.0f;
};

// Constants and current equations of a beam power pentode. The results are the currents the tube
// conducts (not negated).
class PentodeCurrentProvider
{
public:
    PentodeCurrentProvider(float gridKneeVoltage, float gridResistance, float gridKneeWidth, float mu,
                           float kP, float ex, float kG1, float kG2, float kVB);

    // Plate current Ip and its derivatives by Vg1k, Vg2k and Vpk; Ip follows the sign of Vpk.
    void pentodeCurrent(float Vg1k, float Vg2k, float Vpk, float& current, float& dByVg1k, float& dByVg2k,
                        float& dByVpk) const;
    // Control-grid current Ig1: zero, then a quadratic knee, then linear.
    void softKneeCurrent(float v, float& current, float& slope) const;
    // Screen current Ig2 and its derivatives by Vg1k and Vg2k.
    void powerLawCurrent(float Vg1k, float Vg2k, float& current, float& dByVg1k, float& dByVg2k) const;

    float gridKneeVoltage;
    float gridResistance;
    float gridKneeWidth;
    float mu;
    float kP;
    float ex;
    float kG1;
    float kG2;
    float kVB;
};

class _6L6CurrentProvider : public PentodeCurrentProvider
{
public:
    _6L6CurrentProvider();
};

// Triode laws. Tube t owns port 2t (Vgk, grid to cathode) and port 2t + 1 (Vpk, plate to cathode);
// the Jacobian is block diagonal with one 2 x 2 block per tube. Their step limit keeps a Newton
// step on a plate from jumping between conduction and cut-off, where the law is flat.
class SingleTriodeNonlinearity : public Nonlinearity, private TubeCurrentProvider
{
public:
    void evaluate(const CircuitVector& v, CircuitVector& i, CircuitMatrix& J) override;
    int portCount() const override { return 2; }
    void limitStep(const CircuitVector& from, CircuitVector& to) const override;
};

// One entry of the double triode's tables: four interpolated lanes.
using TriodeTableEntry = std::array<float, 4>;

// Grids of the double triode's tables. The 1-D table holds the grid port (lane 0 current, lane 1
// its slope by Vgk); the 2-D table holds the plate port (lane 0 current, lanes 1 and 2 its
// derivatives by Vgk and Vpk), row r at Vgk = -200 + r/4 V, column c at Vpk = 50 + c/4 V.
namespace TriodeTableGrid
{
constexpr float gridVgkMin = -300.0f;
constexpr float gridStepsPerVolt = 80.0f;
constexpr int gridEntries = 48001; // -300 V to +300 V

constexpr float plateVgkMin = -200.0f;
constexpr float plateVpkMin = 50.0f;
constexpr float plateStepsPerVolt = 4.0f;
constexpr int plateRows = 1600;
constexpr int plateRowLength = 1600;
} // namespace TriodeTableGrid

// The process-wide tables, shared by every double triode. The first call of either fills both from
// the analytic law (thread-safe, once per process, tens of megabytes); later calls only read.
const std::vector<TriodeTableEntry>& triodeTable1D();
const std::vector<TriodeTableEntry>& triodeTable2D();

// Bilinear interpolation in triodeTable2D at (x, y) on a grid of step 1/4 from (xMin, yMin), with
// rowLength entries per row. Points outside the table read its nearest edge cell.
TriodeTableEntry interpolateTriodeTable2D(float x, float y, float xMin, float yMin, int rowLength);
// Linear interpolation in triodeTable1D at x on a grid of step 1/80 from xMin, edge cells outside.
TriodeTableEntry interpolateTriodeTable1D(float x, float xMin);

// Two triodes. evaluateFixed4, the four-port solver's entry, interpolates the process-wide tables
// in place of the exponentials (beyond a table's grid the current is held at the edge, so its
// derivative there is zero); evaluate computes the law itself.
class DoubleTriodeNonlinearity : public Nonlinearity, private TubeCurrentProvider
{
public:
    // Fills the shared tables if no double triode has done so yet: keep it off the audio thread.
    DoubleTriodeNonlinearity();

    void evaluateFixed4(const Eigen::Vector4f& v, Eigen::Vector4f& i, Eigen::Matrix4f& J) override;
    void evaluate(const CircuitVector& v, CircuitVector& i, CircuitMatrix& J) override;
    int portCount() const override { return 4; }
    void limitStep(const CircuitVector& from, CircuitVector& to) const override;

    TriodeTableEntry scratchEntry{};
    int tableRowLength;
};

class TripleTriodeNonlinearity : public Nonlinearity, private TubeCurrentProvider
{
public:
    void evaluate(const CircuitVector& v, CircuitVector& i, CircuitMatrix& J) override;
    int portCount() const override { return 6; }
    void limitStep(const CircuitVector& from, CircuitVector& to) const override;
};

class QuadTriodeNonlinearity : public Nonlinearity, private TubeCurrentProvider
{
public:
    void evaluate(const CircuitVector& v, CircuitVector& i, CircuitMatrix& J) override;
    int portCount() const override { return 8; }
    void limitStep(const CircuitVector& from, CircuitVector& to) const override;
};

// Two pentodes. Pentode q owns ports 3q (Vg1k), 3q + 1 (Vg2k) and 3q + 2 (Vpk); the Jacobian is
// block diagonal with one 3 x 3 block per pentode. The step limit keeps a screen step from jumping
// between conduction and cut-off, and a plate step from crossing to the far plateau of atan.
class Double6l6Nonlinearity : public Nonlinearity, public _6L6CurrentProvider
{
public:
    void evaluate(const CircuitVector& v, CircuitVector& i, CircuitMatrix& J) override;
    int portCount() const override { return 6; }
    void limitStep(const CircuitVector& from, CircuitVector& to) const override;
};
