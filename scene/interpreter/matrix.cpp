// SPDX-License-Identifier: MIT
#include "matrix.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

// Around the z0 face, up, around the z1 face, then the three edges left:
// a picture draws them as four runs of lines.
const int boxedges[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {0, 4}, {4, 5},
                             {5, 7}, {7, 6}, {6, 4}, {1, 5}, {3, 7}, {2, 6}};

matrix identitymatrix()
{
    matrix r = {};
    for (int i = 0; i < 4; i++)
        r.m[i][i] = 1;
    return r;
}

matrix translatematrix(double x, double y, double z)
{
    matrix r = identitymatrix();
    r.m[3][0] = x;
    r.m[3][1] = y;
    r.m[3][2] = z;
    return r;
}

matrix scalematrix(double x, double y, double z)
{
    matrix r = identitymatrix();
    r.m[0][0] = x;
    r.m[1][1] = y;
    r.m[2][2] = z;
    return r;
}

// The rows of the RIB rotation for a unit axis (x y z).
matrix rotatematrix(double degrees, double ax, double ay, double az)
{
    double length = std::sqrt(ax * ax + ay * ay + az * az);
    if (length == 0)
        return identitymatrix();
    double x = ax / length;
    double y = ay / length;
    double z = az / length;
    double radians = degrees * (3.14159265358979323846 / 180);
    double c = std::cos(radians);
    double s = std::sin(radians);
    // Whole quarter turns exactly: the cosine of a right angle in radians
    // is no 0 in doubles, and each system's library rounds it its own way,
    // which a measured box and the bound mended from it would show.
    double quarter = std::fmod(degrees, 360.0) / 90;
    if (quarter == std::floor(quarter)) {
        static const double cosines[4] = {1, 0, -1, 0};
        static const double sines[4] = {0, 1, 0, -1};
        auto k = static_cast<std::size_t>(static_cast<int>(quarter) + 4) % 4;
        c = cosines[k];
        s = sines[k];
    }
    double t = 1 - c;
    matrix r = identitymatrix();
    r.m[0][0] = t * x * x + c;
    r.m[0][1] = t * x * y + s * z;
    r.m[0][2] = t * x * z - s * y;
    r.m[1][0] = t * x * y - s * z;
    r.m[1][1] = t * y * y + c;
    r.m[1][2] = t * y * z + s * x;
    r.m[2][0] = t * x * z + s * y;
    r.m[2][1] = t * y * z - s * x;
    r.m[2][2] = t * z * z + c;
    return r;
}

matrix matrixof(const double values[16])
{
    matrix r;
    for (int i = 0; i < 16; i++)
        r.m[i / 4][i % 4] = values[i];
    return r;
}

matrix multiply(const matrix &a, const matrix &b)
{
    matrix r = {};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            for (int k = 0; k < 4; k++)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

point3 transformpoint(const matrix &m, point3 p)
{
    double v[4];
    for (int j = 0; j < 4; j++)
        v[j] = p.x * m.m[0][j] + p.y * m.m[1][j] + p.z * m.m[2][j] + m.m[3][j];
    // Every matrix but a perspective one leaves w at 1, and dividing by 1
    // changes nothing.
    if (v[3] == 1)
        return {v[0], v[1], v[2]};
    return {v[0] / v[3], v[1] / v[3], v[2] / v[3]};
}

point3 corner(const bound6 &b, int k)
{
    return {b.v[k & 1], b.v[2 + ((k >> 1) & 1)], b.v[4 + ((k >> 2) & 1)]};
}

bound6 worldbox(const matrix &m, const bound6 &b)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    bound6 r = {{inf, -inf, inf, -inf, inf, -inf}};
    bool number = true;
    for (int k = 0; k < 8; k++) {
        point3 p = transformpoint(m, corner(b, k));
        double c[3] = {p.x, p.y, p.z};
        for (std::size_t axis = 0; axis < 3; axis++) {
            // A NaN is caught apart: min and max would keep it or not by
            // its place.
            number = number && !std::isnan(c[axis]);
            r.v[2 * axis] = std::min(r.v[2 * axis], c[axis]);
            r.v[2 * axis + 1] = std::max(r.v[2 * axis + 1], c[axis]);
        }
    }
    if (!number)
        for (double &v : r.v)
            v = std::numeric_limits<double>::quiet_NaN();
    return r;
}
