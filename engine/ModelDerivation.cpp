// Model: the nodal DK derivation of the nine state-space matrices from the stamped netlist.
#include "engine/Model.h"

using Eigen::MatrixXd;

namespace
{
// A rank-revealing decomposition instead of a plain inverse: a singular S, as from a node nothing
// connects to, yields the least-squares solution of smallest norm, not infinities.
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
} // namespace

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

// The unknowns are the node voltages, then one current per source, then one per amplifier. Each
// stored matrix is a product of what is read from the solution, the inverse Si, and where the
// state, input or port current enters the equations.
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

    // Read before x is sized below; afterwards a new state could not be told from a kept one.
    const bool freshState = x.size() == 0;

    // The Type11 path carries its extra state entries too; they start at zero.
    const Eigen::Index stateCount = nType11 > 0 ? nX + nType11 : (Nx.rows() > 0 ? nX : 0);
    if (x.size() == 0 && stateCount > 0)
    {
        x.resize(stateCount);
        x.setZero();
    }

    // Each N^T G N term stamps conductances between nodes: a row (1, -1) with conductance g adds g
    // to two diagonal entries and -g to the two off-diagonal ones.
    MatrixXd S0 = (Nr.transpose() * Gr) * Nr + (Nopa_in.transpose() * Gopa) * Nopa_in;
    if (hasReactive)
        S0 += (Nx.transpose() * Gx) * Nx;

    // The border gives each source an unknown current and the row Nu v = u.
    MatrixXd S = concatenateVertically(concatenateHorizontally(S0, Nu.transpose()),
                                       concatenateHorizontally(Nu, MatrixXd::Zero(nU, nU)));

    // Zero columns for the source and amplifier currents, so that these rows read node voltages
    // only.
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
            // Each row states v_out + amplifierGain v_in = 0: an output of 10 V holds the input
            // pair at -0.0001 V.
            const MatrixXd gainRows = NoutP + (MatrixXd::Identity(nA, nA) * amplifierGain) * NinP;
            S = concatenateVertically(concatenateHorizontally(S, NoutP.transpose()),
                                      concatenateHorizontally(gainRows, MatrixXd::Zero(nA, nA)));
        }

        const MatrixXd Si = pseudoInverse(S);

        if (hasReactive)
        {
            const MatrixXd left = (((2.0 * Z) * Gx) * NxP) * Si;
            // The update is x' = Z (2 Gx v - x), with v the element's voltage. One node with a
            // resistor conductance of 1, Gx = 3 and Z = 1 gives S = 4 and A = 2 * 3 / 4 - 1 = 0.5.
            store(A, exact.A, left * NxP.transpose() - Z);
            store(B, exact.B, left * U);
            store(C, exact.C, left * NnP.transpose());
            store(D, exact.D, (NoP * Si) * NxP.transpose());
            store(G, exact.G, (NnP * Si) * NxP.transpose());
        }
        // finishDerivation takes the port count from K's size, so K is written only when there are
        // ports.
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

    // Unknowns in order: nodes, sources, a current per Type11 element, the shared variable s. The
    // last row reads 1000 s + sum(val11 i) = 0: val11 of 1 and 2 with currents 3 and 4 give s =
    // -0.011.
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
    // L reads the solution where R feeds the states in. They differ for Type11 elements: the state
    // enters at the element's own row, but its update reads the shared variable in the last
    // column. Z must therefore list the reactive elements first, then the Type11 ones.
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
