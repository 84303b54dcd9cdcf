/*
 * Clusters embeddings by centroid-linkage agglomerative clustering and cuts the tree at a distance
 * threshold. cluster L2-normalises the rows, and fastcluster_compute_centroid_linkage runs linkage
 * into a scratch buffer, mapping failures to status codes. assignmentsFromDendrogram then gives
 * one label to the leaves under each subtree merged within the threshold, and cluster renumbers
 * labels by first appearance. linkage keeps, for each active node, its nearest active node of
 * lower id in nn and nd, orders nodes by nd in a min-heap, and refreshes an outdated candidate
 * only when it reaches the top. Distances stay squared while merging and are square-rooted in the
 * output rows.
 */
#include "Murmel/Diarizer/Offline/AHCClustering.hpp"

#include "Murmel/Diarizer/Offline/SquaredDistances.hpp"
#include "Murmel/Shared/Audio/DecimalText.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>
#include <string>

namespace murmel {

namespace {

// Thrown out of linkage at the first NaN distance; the entry point turns it into status 5.
struct NanError : std::exception {};

// The point store: input rows for the leaves, a centroid table for the clusters made so far.
class CentroidDissimilarity {
public:
    // Ids 0 … n − 1 are the input rows, ids n … 2n − 2 the merged clusters; members_ counts the
    // leaves under each node, 1 for a leaf.
    CentroidDissimilarity(const double* data, std::size_t n, std::size_t dim)
        : data_(data), n_(n), dim_(dim), centroids_((n - 1) * dim, 0.0), members_(2 * n - 1, 0) {
        for (std::size_t i = 0; i < n; ++i) members_[i] = 1;
    }

    const double* vector(std::size_t node) const {
        return node < n_ ? data_ + node * dim_ : centroids_.data() + (node - n_) * dim_;
    }

    // The squared distances from `node` to `others`, into `out`; a NaN among them ends the linkage.
    void distances(std::size_t node, const std::vector<std::size_t>& others, std::vector<const double*>& rows,
                   std::vector<double>& out) const {
        rows.resize(others.size());
        out.resize(others.size());
        for (std::size_t i = 0; i < others.size(); ++i) rows[i] = vector(others[i]);
        squaredDistances(vector(node), rows.data(), others.size(), dim_, out.data());
        for (double value : out) {
            if (std::isnan(value)) throw NanError();
        }
    }

    void merge(std::size_t a, std::size_t b, std::size_t into) {
        const double ma = members_[a];
        const double mb = members_[b];
        const double* xa = vector(a);
        const double* xb = vector(b);
        double* target = centroids_.data() + (into - n_) * dim_;
        const double total = ma + mb;
        // Size-weighted mean: merging a leaf with a 3-member cluster weights them 1 and 3 and
        // divides by 4, giving the mean of all four leaves.
        for (std::size_t d = 0; d < dim_; ++d) target[d] = std::fma(xa[d], ma, xb[d] * mb) / total;
        members_[into] = members_[a] + members_[b];
    }

private:
    const double* data_;
    std::size_t n_, dim_;
    std::vector<double> centroids_;
    std::vector<std::int32_t> members_;
};

// A binary min-heap of node ids ordered by the candidate distances `nd`.
class BinaryMinHeap {
public:
    // values_ aliases linkage's nd, so raise and replace change the distances linkage reads;
    // position_ maps each id to its heap slot for removal and replacement.
    BinaryMinHeap(std::vector<double>& values, std::size_t capacityIds) : values_(values), position_(capacityIds, 0) {}

    void build(std::size_t firstId, std::size_t count) {
        heap_.resize(count);
        for (std::size_t p = 0; p < count; ++p) {
            heap_[p] = firstId + p;
            position_[firstId + p] = p;
        }
        // Bottom-up heapify from the last parent down to the root.
        for (std::size_t p = count / 2; p-- > 0;) siftDown(p);
    }
    std::size_t top() const { return heap_.front(); }

    void remove(std::size_t id) {
        const std::size_t p = position_[id];
        const double removedValue = values_[id];
        const std::size_t last = heap_.back();
        heap_.pop_back();
        // Removing the last slot needs no repair.
        if (p == heap_.size()) return;
        heap_[p] = last;
        position_[last] = p;
        // The moved element may be smaller or larger than the removed one, so it is sifted in
        // whichever direction restores order.
        if (values_[last] <= removedValue) {
            siftUp(p);
        } else {
            siftDown(p);
        }
    }
    // Gives newId the slot of oldId with a new value; linkage uses this so a merged cluster takes
    // over the heap entry of its higher-id member.
    void replace(std::size_t oldId, std::size_t newId, double value) {
        const std::size_t p = position_[oldId];
        heap_[p] = newId;
        position_[newId] = p;
        const double oldValue = values_[oldId];
        values_[newId] = value;
        if (value <= oldValue) {
            siftUp(p);
        } else {
            siftDown(p);
        }
    }
    // Only sifts down, so it relies on the new value not being smaller; linkage keeps this because
    // new nodes take higher ids, so a node's set of lower-id active nodes only shrinks.
    void raise(std::size_t id, double value) {
        values_[id] = value;
        siftDown(position_[id]);
    }

private:
    double v(std::size_t p) const { return values_[heap_[p]]; }
    void swapAt(std::size_t a, std::size_t b) {
        std::swap(heap_[a], heap_[b]);
        position_[heap_[a]] = a;
        position_[heap_[b]] = b;
    }
    void siftDown(std::size_t p) {
        for (;;) {
            const std::size_t l = 2 * p + 1;
            const std::size_t r = 2 * p + 2;
            if (l >= heap_.size()) return;
            std::size_t next;
            // A child replaces the element only when strictly smaller, the right child only when
            // strictly smaller than the left, so ties stay put.
            if (v(l) >= v(p)) {
                if (r < heap_.size() && v(r) < v(p)) {
                    next = r;
                } else {
                    return;
                }
            } else {
                next = (r < heap_.size() && v(r) < v(l)) ? r : l;
            }
            swapAt(p, next);
            p = next;
        }
    }
    void siftUp(std::size_t p) {
        while (p > 0 && v(p) < v((p - 1) / 2)) {
            swapAt(p, (p - 1) / 2);
            p = (p - 1) / 2;
        }
    }

    std::vector<double>& values_;
    std::vector<std::size_t> heap_;
    std::vector<std::size_t> position_;
};

// The active nodes as a doubly linked list in increasing id order.
class ActiveList {
public:
    // The id size, one past the last node, ends the list; ids of clusters not yet made start
    // active but exceed every node searched, so loops bounded by a node id never reach them.
    explicit ActiveList(std::size_t size) : next_(size), previous_(size), active_(size, 1) {
        for (std::size_t i = 0; i < size; ++i) {
            next_[i] = i + 1;
            previous_[i] = i == 0 ? none : i - 1;
        }
    }
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::size_t head() const { return head_; }
    std::size_t next(std::size_t id) const { return next_[id]; }
    bool isActive(std::size_t id) const { return active_[id] != 0; }
    void unlink(std::size_t id) {
        active_[id] = 0;
        const std::size_t before = previous_[id];
        const std::size_t after = next_[id];
        if (before == none) {
            head_ = after;
        } else {
            next_[before] = after;
        }
        // The end marker has no previous entry to update.
        if (after < previous_.size()) previous_[after] = before;
    }

private:
    std::vector<std::size_t> next_, previous_;
    std::vector<char> active_;
    std::size_t head_ = 0;
};

void linkage(const double* data, std::size_t n, std::size_t dim, double* out) {
    CentroidDissimilarity store(data, n, dim);
    // nn[v] and nd[v] hold v's nearest active node among lower ids and its squared distance; node
    // 0 and the root have none and keep infinity.
    const std::size_t nodes = 2 * n - 1;
    std::vector<std::size_t> nn(nodes, 0);
    std::vector<double> nd(nodes, std::numeric_limits<double>::infinity());
    ActiveList active(nodes);
    struct Merge {
        std::size_t a, b;
        double distance;
    };
    std::vector<Merge> merges;
    merges.reserve(n - 1);

    // Scratch lists for the distance batches, made once.
    std::vector<std::size_t> others;
    std::vector<const double*> rows;
    std::vector<double> found;
    others.reserve(nodes);
    // The first smallest distance in the order of `others` (ties keep the earliest).
    const auto nearest = [&](std::size_t node, std::size_t& candidate, double& candidateDistance) {
        store.distances(node, others, rows, found);
        std::size_t best = 0;
        for (std::size_t i = 1; i < found.size(); ++i) {
            if (found[i] < found[best]) best = i;
        }
        candidate = others[best];
        candidateDistance = found[best];
    };

    // Each leaf's first candidate among all lower leaves; leaf 0 has none and stays out of the
    // heap.
    for (std::size_t v = 1; v < n; ++v) {
        others.clear();
        for (std::size_t u = 0; u < v; ++u) others.push_back(u);
        nearest(v, nn[v], nd[v]);
    }
    BinaryMinHeap heap(nd, nodes);
    heap.build(1, n - 1);

    // The candidate of `node` among the active nodes of lower id: the head first, then the list in
    // order, a strictly smaller distance winning.
    const auto findCandidate = [&](std::size_t node, std::size_t& candidate, double& candidateDistance) {
        others.clear();
        const std::size_t h = active.head();
        others.push_back(h);
        // Starts at the head, the lowest active id, and walks the active list up to but not
        // including node.
        for (std::size_t id = active.next(h); id < node; id = active.next(id)) others.push_back(id);
        nearest(node, candidate, candidateDistance);
    };

    for (std::size_t s = 0; s + 1 < n; ++s) {
        const std::size_t i = n + s;
        std::size_t a = heap.top();
        // An entry whose candidate has been merged away is outdated: its candidate is recomputed
        // among the remaining lower-id actives and re-sifted until the top's candidate is active,
        // which makes the top the closest pair.
        while (!active.isActive(nn[a])) {
            std::size_t candidate;
            double distance;
            findCandidate(a, candidate, distance);
            nn[a] = candidate;
            heap.raise(a, distance);
            a = heap.top();
        }
        // b is below a, since candidates come only from lower ids.
        const std::size_t b = nn[a];
        active.unlink(a);
        active.unlink(b);
        merges.push_back({a, b, nd[a]});
        // The final merge makes the root, which needs neither a centroid nor a candidate.
        if (i != 2 * n - 2) {
            store.merge(a, b, i);
            std::size_t candidate;
            double distance;
            // i is the highest id so far, so its candidate is searched over every active node.
            findCandidate(i, candidate, distance);
            nn[i] = candidate;
            // The head has no lower-id node and so no heap entry: if b was the head, the new head
            // exceeds b and leaves the heap; otherwise the head is below b and b leaves. max picks
            // the right one.
            heap.remove(std::max(b, active.head()));
            heap.replace(a, i, distance);
        }
    }
    std::vector<double> sizes(n - 1);
    for (std::size_t s = 0; s < merges.size(); ++s) {
        const auto& merge = merges[s];
        // Leaf count of a node: 1 for a leaf, else the size recorded by the earlier row that
        // created it.
        const auto size = [&](std::size_t node) { return node < n ? 1.0 : sizes[node - n]; };
        sizes[s] = size(merge.a) + size(merge.b);
        // Rows of four: smaller id, larger id, Euclidean distance, leaf count; e.g. merging leaves
        // 3 and 1 at squared distance 0.25 in row 0 writes 1, 3, 0.5, 2.
        double* row = out + 4 * s;
        row[0] = static_cast<double>(std::min(merge.a, merge.b));
        row[1] = static_cast<double>(std::max(merge.a, merge.b));
        row[2] = std::sqrt(merge.distance);
        row[3] = sizes[s];
    }
}

}  // namespace

int fastcluster_compute_centroid_linkage(const double* data, std::uint64_t n, std::uint64_t dim, double* out,
                                         std::uint64_t out_len) {
    // Status 1 for a null pointer or zero dimension, 2 for sizes of 2^31 or more, 3 for an output
    // shorter than n − 1 rows of four, 4 for allocation failure, 5 for NaN or another standard
    // exception, 255 otherwise; n of 0 or 1 returns 0 with nothing written.
    if (data == nullptr || out == nullptr) return 1;
    if (n == 0) return 0;
    if (dim == 0) return 1;
    if (n >= 2147483648ull || dim >= 2147483648ull) return 2;
    if (out_len < 4 * n - 4) return 3;
    if (n == 1) return 0;
    // The centroid table holds (n − 1)·dim doubles; a product beyond what memory sizes can express is refused.
    if ((n - 1) > std::numeric_limits<std::size_t>::max() / sizeof(double) / dim) return 2;
    // Written into a scratch buffer first, so a failure leaves `out` as it was.
    try {
        std::vector<double> result(static_cast<std::size_t>(4 * (n - 1)));
        linkage(data, static_cast<std::size_t>(n), static_cast<std::size_t>(dim), result.data());
        std::copy(result.begin(), result.end(), out);
        return 0;
    } catch (const std::bad_alloc&) {
        return 4;
    } catch (const std::length_error&) {
        return 4;
    } catch (const NanError&) {
        return 5;
    } catch (const std::exception&) {
        return 5;
    } catch (...) {
        return 255;
    }
}

// Centroids of unit vectors lie in the unit ball, so no merge height exceeds 2 and [0, 2] covers
// every useful cut; NaN becomes 0, merging only at zero height.
double AHCClustering::clampDistanceThreshold(double threshold) const {
    if (std::isnan(threshold)) {
        logger_.warning("Clustering threshold is NaN; disabling AHC merging");
        return 0;
    }
    if (threshold < 0 || threshold > 2) {
        logger_.warning("Clustering threshold " + shortestDecimal(threshold) + " outside [0, 2]; clamping");
        return threshold < 0 ? 0 : 2;
    }
    return threshold;
}

std::vector<int> AHCClustering::assignmentsFromDendrogram(const std::vector<double>& dendrogram, std::size_t count,
                                                          double distanceThreshold) {
    if (count < 1) return {};
    if (count == 1) return {0};
    const std::size_t nodes = 2 * count - 1;
    std::vector<std::int64_t> left(nodes, -1), right(nodes, -1);
    std::vector<double> height(nodes, 0.0);
    // Row s describes node count + s; a dendrogram shorter than count − 1 rows leaves the
    // remaining nodes without children.
    for (std::size_t s = 0; s + 1 < count && 4 * s + 3 < dendrogram.size(); ++s) {
        left[count + s] = static_cast<std::int64_t>(dendrogram[4 * s]);
        right[count + s] = static_cast<std::int64_t>(dendrogram[4 * s + 1]);
        height[count + s] = dendrogram[4 * s + 2];
    }
    std::vector<int> labels(count, -1);
    int nextLabel = 0;
    const auto valid = [&](std::int64_t id) { return id >= 0 && static_cast<std::size_t>(id) < nodes; };
    // Top-down from the root, the last node.
    std::vector<std::size_t> stack{nodes - 1};
    while (!stack.empty()) {
        const std::size_t node = stack.back();
        stack.pop_back();
        if (node < count) {
            if (labels[node] < 0) labels[node] = nextLabel++;
            continue;
        }
        // Embeddings of one direction normalise to vectors a few units in the last place apart and
        // merge at heights near 1e-16: such a merge is at distance 0, so threshold 0 keeps them together.
        const double cutHeight = std::fabs(height[node]) <= zeroHeight ? 0.0 : height[node];
        // The first node on a path with height within the threshold gives every leaf below it one
        // fresh label.
        if (cutHeight <= distanceThreshold) {
            std::vector<std::size_t> below{node};
            while (!below.empty()) {
                const std::size_t current = below.back();
                below.pop_back();
                if (current < count) {
                    labels[current] = nextLabel;
                    continue;
                }
                if (valid(left[current])) below.push_back(static_cast<std::size_t>(left[current]));
                if (valid(right[current])) below.push_back(static_cast<std::size_t>(right[current]));
            }
            ++nextLabel;
            continue;
        }
        // Above the threshold the node is split and its children visited, the right one first
        // since it is pushed last.
        if (valid(left[node])) stack.push_back(static_cast<std::size_t>(left[node]));
        if (valid(right[node])) stack.push_back(static_cast<std::size_t>(right[node]));
    }
    // Leaves the walk never reached, as with a short dendrogram, each get a label of their own.
    for (auto& label : labels) {
        if (label < 0) label = nextLabel++;
    }
    return labels;
}

std::vector<int> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures, double threshold) const {
    const std::size_t n = embeddingFeatures.size();
    if (n == 0) return {};
    const std::size_t dim = embeddingFeatures.front().size();
    // Without features every item falls into one cluster.
    if (dim == 0) return std::vector<int>(n, 0);
    if (n == 1) return {0};
    std::vector<double> block(n * dim, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& row = embeddingFeatures[i];
        // Rows shorter than the first are zero-padded and longer ones truncated; an all-zero row
        // stays zero instead of dividing by zero.
        const std::size_t length = std::min(dim, row.size());
        double sum = 0;
        for (std::size_t d = 0; d < length; ++d) sum += row[d] * row[d];
        const double scale = sum > 0 ? 1.0 / std::sqrt(sum) : 0.0;
        for (std::size_t d = 0; d < length; ++d) block[i * dim + d] = row[d] * scale;
    }
    std::vector<double> tree(4 * (n - 1), 0.0);
    const int status = fastcluster_compute_centroid_linkage(block.data(), n, dim, tree.data(), tree.size());
    // On failure every item is its own cluster, labelled by its index.
    if (status != 0) {
        logger_.error("fastcluster failed with status " + std::to_string(status));
        std::vector<int> labels(n);
        for (std::size_t i = 0; i < n; ++i) labels[i] = static_cast<int>(i);
        return labels;
    }
    const auto labels = assignmentsFromDendrogram(tree, n, clampDistanceThreshold(threshold));
    // Renumbers labels by first appearance in input order, e.g. [2, 0, 2, 1] becomes [0, 1, 0, 2].
    std::map<int, int> renumbered;
    std::vector<int> result(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto [entry, inserted] = renumbered.emplace(labels[i], static_cast<int>(renumbered.size()));
        result[i] = entry->second;
    }
    return result;
}

}  // namespace murmel
