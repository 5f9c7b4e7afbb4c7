#include "quality/quality_weights.h"

namespace revad {

// Indexed as QualityScore's inputs: foreground, offCentre, coherence, certain,
// log(1 + contrast), clarity, periodAgreement, orientAgreement, minutiae / 50,
// minutiaQuality / 15, imageScore / 100, edgeShare, coreOffset,
// min(centralMinutiae, 20) / 20; an input the fit left out has weight 0.
const QualityModel kQualityModel = {
    {0.76776, 0.0303955, 0.613559, 0.736388, 3.69857, 0.503466, 0.934036, 0.994421, 0.635821, 0.892434, 0.81925, 0.542051, 0.322269, 0},
    {0.100957, 0.0358698, 0.121719, 0.234775, 0.486916, 0.129116, 0.0282621, 0.00407389, 0.183082, 0.0578145, 0.0835067, 0.262626, 0.184635, 1},
    {-0.296231, -0.0287766, -0.252106, 0.126931, -0.0483031, 0.521659, 0.00929, 0.0454879, 0.540951, 0.496983, 0.158682, 0.211557, -0.379145, 0},
    2.61971,
};

}  // namespace revad
