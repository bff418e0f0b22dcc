// Model: the nonlinear solve of v = p + K i(v), and the table interpolation for custom solvers.
#include "engine/Model.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
