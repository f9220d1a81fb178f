/*
 * Compiles the 6x6 shape, the largest fixed size matrix.h accepts.
 */
#include "lfe/foundation/matrix_impl.h"

namespace LFE {

template class Matrix<float, 6, 6>;

}  // namespace LFE
