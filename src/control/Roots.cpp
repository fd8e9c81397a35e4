/*
 * Finds the roots of a real polynomial by removing one real root or one quadratic factor at a
 * time. roots drops leading zeros and calls polyRoots, which stores the roots at the origin and
 * hands the rest to findRoots. That loop prepares K, tries shifts through fixedShift, stores what
 * was found and continues with the quotient left in qp, until degree 1 or 2 is solved directly.
 * The search methods share one object's members, so order matters: quadraticDivision of p, then
 * scalarsForK, then nextK or newQuadratic.
 */
#include "control/Roots.h"

#include <array>
#include <cfloat>
#include <cmath>

#include "foundation/logging/Logging.h"

namespace vexal::control {
namespace {

constexpr double kEta = DBL_EPSILON;
// Error weights of additions and multiplications, both the machine epsilon.
constexpr double kAre = kEta;
constexpr double kMre = kEta;
constexpr double kInfinity = DBL_MAX;
constexpr double kSmallest = DBL_MIN;
constexpr double kLo = DBL_MIN / DBL_EPSILON;
constexpr double kRotation = 1.6406094968746698;  // 94 degrees
constexpr int kShifts = 20;
constexpr std::size_t kArraySize = kMaxRootDegree + 1;

using WorkArray = std::array<double, kArraySize>;

/// How the K polynomial's remainder relates to the polynomial's; decides the next K and the next quadratic.
enum class ScalarType { regular = 1, dominantD = 2, almostZero = 3 };

/// The state of one search: the deflated polynomial, the K polynomials, the current quadratic
/// factor x^2 + u x + v and the scalars computed from them. Lives on the caller's stack; nothing is
/// allocated.
class JenkinsTraub {
 public:
  /// Finds roots of the degree-n polynomial held in p; returns how many were stored (0 on failure).
  int fixedShift(int iterations, double sr);

  void findRoots(int& degree, double* zeroReal, double* zeroImag);

  WorkArray p{};
  int n = 0;  // current degree; p holds n + 1 coefficients

 private:
  void quadraticDivision(int count, const WorkArray& in, WorkArray& quotient, double& remainderA, double& remainderB);
  ScalarType scalarsForK();
  void nextK(ScalarType type);
  void newQuadratic(ScalarType type, double& uNew, double& vNew);
  int quadraticIteration(double uStart, double vStart);
  int realIteration(double& sStart, bool& cluster);
  void scaleAndBound(double& bound);

  // qp is p divided by the current factor, with the remainder at its end; a successful stage three
  // leaves it there for findRoots to deflate with. a and b are that remainder for a quadratic, as
  // c and d are for k and its quotient qk.
  WorkArray qp{};
  WorkArray k{};
  WorkArray qk{};
  WorkArray savedK{};
  WorkArray stageThreeK{};
  double u = 0.0;
  double v = 0.0;
  double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
  double a1 = 0.0, a3 = 0.0, a7 = 0.0;
  double e = 0.0, f = 0.0, g = 0.0, h = 0.0;
  double szr = 0.0, szi = 0.0, lzr = 0.0, lzi = 0.0;
};

// Synthetic division by x^2 + u x + v, where count is the number of coefficients; the remainder is
// remainderB * (x + u) + remainderA. For {1, 0, 0, -1} with u = v = 1 the result is {1, -1, 0, 0},
// since x^3 - 1 = (x - 1)(x^2 + x + 1).
void JenkinsTraub::quadraticDivision(int count, const WorkArray& in, WorkArray& quotient, double& remainderA,
                                     double& remainderB) {
  quotient[0] = in[0];
  quotient[1] = in[1] - u * quotient[0];
  for (int i = 2; i < count; ++i) quotient[i] = in[i] - (u * quotient[i - 1] + v * quotient[i - 2]);
  remainderA = quotient[count - 1];
  remainderB = quotient[count - 2];
}

// Needs a and b from a division of p by the current quadratic. It divides k itself, then scales by
// the larger of c and d, which cannot be 0 here because two zeros count as almostZero.
ScalarType JenkinsTraub::scalarsForK() {
  quadraticDivision(n, k, qk, c, d);
  if (std::abs(c) <= 100.0 * kEta * std::abs(k[n - 1]) && std::abs(d) <= 100.0 * kEta * std::abs(k[n - 2])) {
    return ScalarType::almostZero;
  }
  h = v * b;
  if (std::abs(d) >= std::abs(c)) {
    e = a / d;
    f = c / d;
    g = u * b;
    a3 = (a + g) * e + h * (b / d);
    a1 = b * f - a;
    a7 = (f + u) * a + h;
    return ScalarType::dominantD;
  }
  e = a / c;
  f = d / c;
  g = u * e;
  a3 = a * e + (h / c + g) * b;
  a1 = b - a * (d / c);
  a7 = a + g * d + h * f;
  return ScalarType::regular;
}

// Overwrites k and, in the usual branch, also divides a7 and a3 by a1, so scalarsForK has to run
// again before newQuadratic or another nextK. When a1 is only rounding noise beside b or a, that
// division is skipped and the qp[i] term drops out.
void JenkinsTraub::nextK(ScalarType type) {
  if (type == ScalarType::almostZero) {
    k[0] = 0.0;
    k[1] = 0.0;
    for (int i = 2; i < n; ++i) k[i] = qk[i - 2];
    return;
  }
  const double temp = type == ScalarType::regular ? b : a;
  if (std::abs(a1) > 10.0 * kEta * std::abs(temp)) {
    a7 = a7 / a1;
    a3 = a3 / a1;
    k[0] = qp[0];
    k[1] = qp[1] - a7 * qp[0];
    for (int i = 2; i < n; ++i) k[i] = a3 * qk[i - 2] - a7 * qp[i - 1] + qp[i];
  } else {
    k[0] = 0.0;
    k[1] = -a7 * qp[0];
    for (int i = 2; i < n; ++i) k[i] = a3 * qk[i - 2] - a7 * qp[i - 1];
  }
}

// Estimates the next u and v from p and the scalars of the current k, which must be fresh. Zero
// for both means no estimate is available, and quadraticIteration stops on it.
void JenkinsTraub::newQuadratic(ScalarType type, double& uNew, double& vNew) {
  if (type == ScalarType::almostZero) {
    uNew = 0.0;
    vNew = 0.0;
    return;
  }
  double a4 = 0.0;
  double a5 = 0.0;
  if (type == ScalarType::dominantD) {
    a4 = (a + g) * f + h;
    a5 = (f + u) * c + v * d;
  } else {
    a4 = a + u * b + h * f;
    a5 = c + (u + v * f) * d;
  }
  const double b1 = -k[n - 1] / p[n];
  const double b2 = -(k[n - 2] + b1 * p[n - 1]) / p[n];
  const double c1 = v * b2 * a1;
  const double c2 = b1 * a7;
  const double c3 = b1 * b1 * a3;
  const double c4 = c1 - c2 - c3;
  const double temp = a5 + b1 * a4 - c4;
  if (temp == 0.0) {
    uNew = 0.0;
    vNew = 0.0;
    return;
  }
  uNew = u - (u * (c3 + c2) + v * (b1 * a1 + b2 * a7)) / temp;
  vNew = v * (1.0 + c4 / temp);
}

// Stage three for a quadratic factor: returns 2 when both of its roots converged, else 0.
int JenkinsTraub::quadraticIteration(double uStart, double vStart) {
  u = uStart;
  v = vStart;
  bool restarted = false;
  double relstp = 0.0;
  double previousMp = 0.0;
  int step = 0;
  for (;;) {
    const QuadraticRoots zeros = solveQuadratic(1.0, u, v);
    szr = zeros.smallReal;
    szi = zeros.smallImag;
    lzr = zeros.largeReal;
    lzi = zeros.largeImag;
    // Roots of unequal modulus are not a pair this iteration can converge to.
    if (std::abs(std::abs(szr) - std::abs(lzr)) > 0.01 * std::abs(lzr)) return 0;

    quadraticDivision(n + 1, p, qp, a, b);
    // At a root z of a complex pair p equals a - b * conj(z), so mp adds the absolute real and
    // imaginary parts of p there.
    const double mp = std::abs(a - szr * b) + std::abs(szi * b);
    // A bound on the rounding error of evaluating p at the roots.
    const double zm = std::sqrt(std::abs(v));
    const double t = -szr * b;
    double ee = 2.0 * std::abs(qp[0]);
    for (int i = 1; i < n; ++i) ee = ee * zm + std::abs(qp[i]);
    ee = ee * zm + std::abs(a + t);
    ee = (5.0 * kMre + 4.0 * kAre) * ee - (5.0 * kMre + 2.0 * kAre) * (std::abs(a + t) + std::abs(b) * zm) +
         2.0 * kAre * std::abs(t);
    if (mp <= 20.0 * ee) return 2;

    ++step;
    if (step > kShifts) return 0;
    if (step >= 2 && relstp <= 0.01 && mp >= previousMp && !restarted) {
      // Stalled near a root: perturb the quadratic and run a few more K steps before going on.
      relstp = std::sqrt(relstp < kEta ? kEta : relstp);
      // relstp is now the square root of the last relative step, so a step of 0.0001 moves u and v
      // by 1 percent. restarted lets this happen once, and resetting step grants a fresh count.
      u = u - u * relstp;
      v = v + v * relstp;
      quadraticDivision(n + 1, p, qp, a, b);
      for (int i = 0; i < 5; ++i) nextK(scalarsForK());
      restarted = true;
      step = 0;
    }
    previousMp = mp;
    // a, b and qp belong to the u and v of this pass, so those two are replaced only after
    // newQuadratic. The second scalarsForK is needed because nextK changed k.
    nextK(scalarsForK());
    double ui = 0.0;
    double vi = 0.0;
    newQuadratic(scalarsForK(), ui, vi);
    if (vi == 0.0) return 0;
    relstp = std::abs((vi - v) / vi);
    u = ui;
    v = vi;
  }
}

// Stage three for a real root: returns 1 when it converged, else 0; cluster reports a stall near
// the real axis, with sStart moved to where it happened.
int JenkinsTraub::realIteration(double& sStart, bool& cluster) {
  double s = sStart;
  cluster = false;
  double t = 0.0;
  double previousMp = 0.0;
  int step = 0;
  for (;;) {
    double pv = p[0];
    qp[0] = pv;
    for (int i = 1; i <= n; ++i) {
      pv = pv * s + p[i];
      qp[i] = pv;
    }
    const double mp = std::abs(pv);
    const double ms = std::abs(s);
    double ee = (kMre / (kAre + kMre)) * std::abs(qp[0]);
    for (int i = 1; i <= n; ++i) ee = ee * ms + std::abs(qp[i]);
    if (mp <= 20.0 * kEta * (2.0 * ee - mp)) {
      szr = s;
      szi = 0.0;
      return 1;
    }
    ++step;
    if (step > 10) return 0;
    // A tiny last step with a growing |p(s)| hints at roots close together near s, which
    // fixedShift then tries as a double root.
    if (step >= 2 && std::abs(t) <= 0.001 * std::abs(s - t) && mp > previousMp) {
      cluster = true;
      sStart = s;
      return 0;
    }
    previousMp = mp;

    double kv = k[0];
    qk[0] = kv;
    for (int i = 1; i < n; ++i) {
      kv = kv * s + k[i];
      qk[i] = kv;
    }
    // kv is K(s). If it is mere rounding noise, the next k is K divided by x - s; otherwise it is
    // p + tk * K divided by x - s, where tk makes the remainder cancel.
    if (std::abs(kv) > std::abs(k[n - 1]) * 10.0 * kEta) {
      const double tk = -pv / kv;
      k[0] = qp[0];
      for (int i = 1; i < n; ++i) k[i] = tk * qk[i - 1] + qp[i];
    } else {
      k[0] = 0.0;
      for (int i = 1; i < n; ++i) k[i] = qk[i - 1];
    }
    kv = k[0];
    for (int i = 1; i < n; ++i) kv = kv * s + k[i];
    t = std::abs(kv) > std::abs(k[n - 1]) * 10.0 * kEta ? -pv / kv : 0.0;
    s += t;
  }
}

// Stage two with a fixed shift, handing over to stage three once the shifted K polynomials settle.
int JenkinsTraub::fixedShift(int iterations, double sr) {
  // Limits for the product of two successive relative changes. A failed stage three divides the
  // limit it used by 4, so the next attempt waits for a steadier sequence.
  double betav = 0.25;
  double betas = 0.25;
  double previousS = sr;
  double previousV = v;
  double previousTv = 1.0;
  double previousTs = 1.0;
  quadraticDivision(n + 1, p, qp, a, b);
  ScalarType type = scalarsForK();
  for (int j = 0; j < iterations; ++j) {
    nextK(type);
    type = scalarsForK();
    double ui = 0.0;
    double vi = 0.0;
    newQuadratic(type, ui, vi);
    // Kept apart because a cluster below overwrites vi with s * s, while the next pass must
    // compare with this estimate.
    const double vv = vi;
    const double ss = k[n - 1] != 0.0 ? -p[n] / k[n - 1] : 0.0;
    double tv = 1.0;
    double ts = 1.0;
    if (j != 0 && type != ScalarType::almostZero) {
      if (vv != 0.0) tv = std::abs((vv - previousV) / vv);
      if (ss != 0.0) ts = std::abs((ss - previousS) / ss);
      // The change must shrink as well as be small: 0.4 then 0.3 gives 0.12 and passes 0.25,
      // whereas 0.3 then 0.4 gives 1 and fails.
      const double tvv = tv < previousTv ? tv * previousTv : 1.0;
      const double tss = ts < previousTs ? ts * previousTs : 1.0;
      const bool vpass = tvv < betav;
      const bool spass = tss < betas;
      if (spass || vpass) {
        const double savedU = u;
        const double savedV = v;
        stageThreeK = k;
        double s = ss;
        bool triedQuadratic = false;
        bool triedReal = false;
        enum class Next { quadratic, real, giveUp };
        Next next = spass && (!vpass || tss < tvv) ? Next::real : Next::quadratic;
        while (next != Next::giveUp) {
          if (next == Next::quadratic) {
            if (quadraticIteration(ui, vi) > 0) return 2;
            triedQuadratic = true;
            betav *= 0.25;
            if (triedReal || !spass) {
              next = Next::giveUp;
            } else {
              k = stageThreeK;
              next = Next::real;
            }
          } else {
            bool cluster = false;
            if (realIteration(s, cluster) > 0) return 1;
            triedReal = true;
            betas *= 0.25;
            if (cluster) {
              // A double root at s is the factor (x - s)^2, so s = 3 gives ui = -6 and vi = 9.
              ui = -(s + s);
              vi = s * s;
              next = Next::quadratic;
            } else {
              next = Next::giveUp;
            }
          }
          if (next == Next::giveUp) {
            u = savedU;
            v = savedV;
            k = stageThreeK;
            // The quadratic iteration, if still untried, gets its turn from the restored state.
            if (vpass && !triedQuadratic) next = Next::quadratic;
          }
        }
        // Stage three overwrote qp and the scalars, so they are rebuilt for the restored u, v and
        // k before stage two goes on.
        quadraticDivision(n + 1, p, qp, a, b);
        type = scalarsForK();
      }
    }
    previousV = vv;
    previousS = ss;
    previousTv = tv;
    previousTs = ts;
  }
  return 0;
}

// Scales the coefficients by a power of 2 when their range calls for it, then finds a lower bound
// on the moduli of the roots.
void JenkinsTraub::scaleAndBound(double& bound) {
  double maxCoefficient = 0.0;
  double minCoefficient = kInfinity;
  for (int i = 0; i <= n; ++i) {
    const double x = std::abs(p[i]);
    if (x > maxCoefficient) maxCoefficient = x;
    if (x != 0.0 && x < minCoefficient) minCoefficient = x;
  }
  double sc = kLo / minCoefficient;
  // Scaling up is allowed only if the largest coefficient cannot overflow by it. A power of 2
  // moves no root and, short of underflow, changes no digit.
  if ((sc <= 1.0 && maxCoefficient >= 10.0) || (sc > 1.0 && maxCoefficient <= kInfinity / sc)) {
    if (sc == 0.0) sc = kSmallest;
    const int l = static_cast<int>(std::log(sc) / std::log(2.0) + 0.5);
    const double factor = std::ldexp(1.0, l);
    if (factor != 1.0)
      for (int i = 0; i <= n; ++i) p[i] *= factor;
  }

  WorkArray pt{};
  for (int i = 0; i <= n; ++i) pt[i] = std::abs(p[i]);
  // With this sign the polynomial of moduli has one positive root, and no root of p lies nearer to
  // the origin than that. pt[n] must not be 0 because its logarithm is taken.
  pt[n] = -pt[n];
  auto horner = [&](double x) {
    double value = pt[0];
    for (int i = 1; i <= n; ++i) value = value * x + pt[i];
    return value;
  };
  // Both starting guesses lie at or above that root: here the leading term alone balances pt[n],
  // below the linear term does. The smaller one saves steps.
  double x = std::exp((std::log(-pt[n]) - std::log(pt[0])) / n);
  if (pt[n - 1] != 0.0) {
    const double xm = -pt[n] / pt[n - 1];
    if (xm < x) x = xm;
  }
  for (double xm = x * 0.1; horner(xm) > 0.0; xm = x * 0.1) x = xm;
  double dx = 0.0;
  do {
    double value = pt[0];
    double derivative = value;
    for (int i = 1; i < n; ++i) {
      value = value * x + pt[i];
      derivative = derivative * x + value;
    }
    value = value * x + pt[n];
    dx = value / derivative;
    x -= dx;
  } while (std::abs(dx / x) > 0.005);
  bound = x;
}

void JenkinsTraub::findRoots(int& degree, double* zeroReal, double* zeroImag) {
  // A point on the unit circle at -45 degrees, turned by 94 degrees before each attempt, so the
  // first shift uses cos 49 degrees, about 0.656. The angle carries over to the deflated
  // polynomials.
  double xx = 0.7071067811865476;
  double yy = -0.7071067811865476;
  const double cosr = std::cos(kRotation);
  const double sinr = std::sin(kRotation);
  for (;;) {
    if (n < 1) return;
    if (n == 1) {
      zeroReal[degree - 1] = -p[1] / p[0];
      zeroImag[degree - 1] = 0.0;
      return;
    }
    if (n == 2) {
      const QuadraticRoots zeros = solveQuadratic(p[0], p[1], p[2]);
      zeroReal[degree - 2] = zeros.smallReal;
      zeroImag[degree - 2] = zeros.smallImag;
      zeroReal[degree - 1] = zeros.largeReal;
      zeroImag[degree - 1] = zeros.largeImag;
      return;
    }

    double bound = 0.0;
    scaleAndBound(bound);

    // Stage one: five steps without shift, which bring out the roots of small modulus in K.
    for (int i = 0; i < n; ++i) k[i] = (n - i) * p[i] / n;
    k[0] = p[0];
    bool zeroK = k[n - 1] == 0.0;
    // Each step drops a negligible constant term and divides by x: that of K itself, or that of p
    // + t * K, where t cancels it. The inner loops run downwards because k[i] reads the old k[i -
    // 1].
    for (int step = 0; step < 5; ++step) {
      if (zeroK) {
        for (int i = n - 1; i >= 1; --i) k[i] = k[i - 1];
        k[0] = 0.0;
        zeroK = k[n - 1] == 0.0;
      } else {
        const double t = -p[n] / k[n - 1];
        for (int i = n - 1; i >= 1; --i) k[i] = t * k[i - 1] + p[i];
        k[0] = p[0];
        zeroK = std::abs(k[n - 1]) <= std::abs(p[n - 1]) * kEta * 10.0;
      }
    }
    savedK = k;

    int found = 0;
    for (int count = 1; count <= kShifts && found == 0; ++count) {
      const double xxx = cosr * xx - sinr * yy;
      yy = sinr * xx + cosr * yy;
      xx = xxx;
      const double sr = bound * xx;
      u = -2.0 * sr;
      v = bound;
      found = fixedShift(20 * count, sr);
      if (found == 0) k = savedK;
    }
    if (found == 0) {
      VEXAL_LOG(warning) << "Polynom root finding terminated. No convergence after 20 shifts.";
      // The n unresolved roots are taken off: with degree 5 and n = 3, two stored roots remain.
      degree -= n;
      return;
    }
    const int j = degree - n;
    zeroReal[j] = szr;
    zeroImag[j] = szi;
    if (found == 2) {
      zeroReal[j + 1] = lzr;
      zeroImag[j + 1] = lzi;
    }
    n -= found;
    for (int i = 0; i <= n; ++i) p[i] = qp[i];
  }
}

}  // namespace

// Works with h = b / 2 and a discriminant scaled by |c| or h^2, so b is never squared, which could
// overflow. For 1, -3, 2 this gives h = -1.5, e = 0.125 and d = 0.5, hence the larger root 2 and
// the smaller 1. With a = 0 the single root goes to smallReal.
QuadraticRoots solveQuadratic(double a, double b, double c) {
  QuadraticRoots r;
  if (a == 0.0) {
    r.smallReal = b != 0.0 ? -c / b : 0.0;
    return r;
  }
  if (c == 0.0) {
    r.largeReal = -b / a;
    return r;
  }
  const double h = b / 2.0;
  double e = 0.0;
  double d = 0.0;
  if (std::abs(h) < std::abs(c)) {
    e = h * (h / std::abs(c)) - (c >= 0.0 ? a : -a);
    d = std::sqrt(std::abs(e)) * std::sqrt(std::abs(c));
  } else {
    e = 1.0 - (a / h) * (c / h);
    d = std::sqrt(std::abs(e)) * std::abs(h);
  }
  if (e >= 0.0) {
    // d takes the sign of -h so that the sum cannot cancel; the smaller root then follows from the
    // product of the roots, c / a.
    if (h >= 0.0) d = -d;
    r.largeReal = (-h + d) / a;
    r.smallReal = r.largeReal != 0.0 ? (c / r.largeReal) / a : 0.0;
  } else {
    r.smallReal = -h / a;
    r.largeReal = r.smallReal;
    r.smallImag = std::abs(d / a);
    r.largeImag = -r.smallImag;
  }
  return r;
}

// Roots at the origin take the first slots: for {1, 0, -4, 0, 0} two zeros are stored, n drops to
// 2, and findRoots appends 2 and -2.
void polyRoots(const double* p, int& degree, double* zeroReal, double* zeroImag) {
  if (degree > kMaxRootDegree) {
    VEXAL_LOG(error) << "Polynom root finding terminated. The entered Degree is greater than MAXDEGREE.";
    degree = -1;
    return;
  }
  if (p[0] == 0.0) {
    VEXAL_LOG(warning) << "Polynom root finding terminated. The leading coefficient is zero. No further action taken.";
    degree = 0;
    return;
  }
  JenkinsTraub search;
  int n = degree;
  while (n > 0 && p[n] == 0.0) {
    zeroReal[degree - n] = 0.0;
    zeroImag[degree - n] = 0.0;
    --n;
  }
  for (int i = 0; i <= n; ++i) search.p[i] = p[i];
  search.n = n;
  search.findRoots(degree, zeroReal, zeroImag);
}

std::vector<std::complex<double>> roots(const std::vector<double>& coefficients) {
  std::size_t first = 0;
  while (first < coefficients.size() && coefficients[first] == 0.0) ++first;
  const auto length = coefficients.size() - first;
  if (length <= 1) return {};
  // Beyond the maximum degree nothing is stored: polyRoots logs and returns before any access.
  int degree = static_cast<int>(length - 1);
  std::vector<double> real(length - 1, 0.0);
  std::vector<double> imag(length - 1, 0.0);
  polyRoots(coefficients.data() + first, degree, real.data(), imag.data());
  std::vector<std::complex<double>> result;
  // A refused degree comes back as -1, which must not reach the cast to an unsigned size. After a
  // search that gave up, degree is the smaller count of stored roots.
  if (degree > 0) {
    result.reserve(static_cast<std::size_t>(degree));
    for (int i = 0; i < degree; ++i) result.emplace_back(real[i], imag[i]);
  }
  return result;
}

}  // namespace vexal::control
