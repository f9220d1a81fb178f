/*
 * Compiles the dynamic shape, including its matrix product and matrix-argument Solve.
 */
#include "lfe/foundation/matrix_impl.h"

namespace LFE {

template class Matrix<float, -1, -1>;

}  // namespace LFE
