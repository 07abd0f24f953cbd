#!/usr/bin/env python3
# clone_kill.py MNT TRIALS: run by hand, as root, on a mounted btrfs or XFS
# (reflink) file system with 200 MiB free. A child clones a fragmented file
# of 32 MiB over another of the same size; the parent kills it after a
# delay of up to one clone's time; counts whether the target then holds its
# old bytes, the new ones, or a mix (what write_in_place.cpp says of a kill
# during a clone).
import fcntl, os, random, signal, sys, time
FICLONE = 0x40049409
mnt, trials = sys.argv[1], int(sys.argv[2])
size, blk = 32 << 20, 4096
def frag(path, byte, other):
    with open(path, 'wb', buffering=0) as f, open(other, 'ab', buffering=0) as g:
        for i in range(size // (blk * 4)):
            f.write(bytes([byte]) * blk * 4); os.fsync(f.fileno())
            g.write(b'z' * blk); os.fsync(g.fileno())
src, dst = os.path.join(mnt, 'src'), os.path.join(mnt, 'dst')
frag(src, ord('A'), os.path.join(mnt, 'sep'))
# One clone, timed: the kills come within that time.
frag(dst, ord('B'), os.path.join(mnt, 'sep2'))
t0 = time.monotonic(); s = os.open(src, os.O_RDONLY); d = os.open(dst, os.O_RDWR); fcntl.ioctl(d, FICLONE, s); os.close(s); os.close(d)
took = time.monotonic() - t0
print(f"one clone of {size>>20} MiB in {size//(blk*4)} extents: {took*1000:.1f} ms", flush=True)
count = {}
for t in range(trials):
    for p in (dst, os.path.join(mnt, 'sep2')):
        if os.path.exists(p): os.unlink(p)
    frag(dst, ord('B'), os.path.join(mnt, 'sep2'))
    os.sync()
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        s = os.open(src, os.O_RDONLY); d = os.open(dst, os.O_RDWR)
        os.write(w, b'x')
        try: fcntl.ioctl(d, FICLONE, s); os._exit(0)
        except OSError as e: os._exit(e.errno)
    os.close(w); os.read(r, 1); os.close(r)
    time.sleep(random.uniform(0, took))
    os.kill(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    data = open(dst, 'rb').read()
    a = sum(1 for i in range(0, len(data), blk) if data[i] == 65)
    kind = 'new' if a == len(data) // blk else 'old' if a == 0 else 'mix'
    how = 'killed' if os.WIFSIGNALED(status) else 'finished'
    count[(how, kind)] = count.get((how, kind), 0) + 1
print(count, flush=True)
