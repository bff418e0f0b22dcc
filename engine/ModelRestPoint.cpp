// Model: the rest point the step works from, and the DC operating point of initialiseState.
#include "engine/Model.h"

using Eigen::MatrixXd;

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
