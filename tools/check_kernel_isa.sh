#!/usr/bin/env bash
# Checks the instruction sets in the built objects of ZivirKernels and of the
# colour table (ZivirColorTable) and colour quality control (ZivirColorQC).
#
#   tools/check_kernel_isa.sh BUILD_DIR
#
# The dispatch, the processor detection and level 0 run on every x86-64
# processor, so they may hold nothing beyond the x86-64 baseline (SSE2); the
# detection may also hold XGETBV, which it runs only when CPUID reports
# OSXSAVE. Levels 1 to 3 may add SSE3 and nothing more. Level 4 must be VEX
# (AVX) code and nothing beyond AVX. An object this script does not know is
# held to the baseline. The colour table's AVX2 kernel may use anything up to
# AVX2 (no AVX-512), its AVX-512 kernels anything; the rest of the colour
# table is baseline code. Objects above the baseline may hold no weak (inline
# or template) definitions, which the linker could share with another level.
#
# Exit status: 0 when every object passes, 1 on any violation, 2 when the
# objects cannot be found or read.
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build_dir=$1
if ! command -v objdump > /dev/null || ! command -v nm > /dev/null; then
    echo "check_kernel_isa: objdump and nm (binutils) are needed" >&2
    exit 2
fi

mapfile -t objects < <(find "$build_dir" \( -path '*/ZivirKernels.dir/*' -o -path '*/ZivirColorTable.dir/*' \
    -o -path '*/ZivirColorQC.dir/*' \) \
    -name '*.o' -type f | sort)
if [[ ${#objects[@]} -eq 0 ]]; then
    echo "check_kernel_isa: no ZivirKernels objects under $build_dir (build the target first)" >&2
    exit 2
fi

# Every object of the kernels must be there, or the check would pass vacuously.
status=0
for required in CpuLevel ImageStatisticsDispatch ImageStatisticsLevel0 ImageStatisticsLevel1 \
    ImageStatisticsLevel2 ImageStatisticsLevel3 ImageStatisticsLevel4 TableDispatch \
    TableKernelsSse2 TableKernelsAvx2 TableKernelsAvx512 TableKernelsAvx512Vbmi \
    DistanceKernelsAvx2 DistanceKernelsAvx512 ColorSpacesAvx512; do
    found=0
    for object in "${objects[@]}"; do
        [[ $(basename "$object") == "${required}.cpp.o" ]] && found=1
    done
    if [[ $found -eq 0 ]]; then
        echo "check_kernel_isa: missing object ${required}.cpp.o under $build_dir" >&2
        status=2
    fi
done
[[ $status -eq 0 ]] || exit $status

# Reads `objdump -d --no-show-raw-insn` and prints one line per instruction
# beyond what the class allows: baseline, sse3 or avx.
read -r -d '' checker << 'AWK' || true
BEGIN {
    # Beyond SSE3, in legacy (non-VEX) encoding.
    beyond = "^(pabs[bwd]|palignr|phadd(w|d|sw)|phsub(w|d|sw)|pmaddubsw|pmulhrsw|pshufb|psign[bwd]" \
             "|blendv?p[sd]|dpp[sd]|extractps|insertps|movntdqa|mpsadbw|packusdw|pblendvb|pblendw" \
             "|pcmpeqq|pextr[bdq]|phminposuw|pinsr[bdq]|pmaxs[bd]|pmaxu[wd]|pmins[bd]|pminu[wd]" \
             "|pmov[sz]x(bw|bd|bq|wd|wq|dq)|pmuldq|pmulld|ptest|round[ps][sd]" \
             "|pcmp[ei]str[im]|pcmpgtq|crc32[bwlq]?|extrq|insertq|movnts[sd]" \
             "|popcnt[wlq]?|lzcnt[wlq]?|tzcnt[wlq]?|andn[lq]?|bextr[lq]?|blsi[lq]?|blsmsk[lq]?" \
             "|blsr[lq]?|bzhi[lq]?|mulx[lq]?|pdep[lq]?|pext[lq]?|rorx[lq]?|sarx[lq]?|shlx[lq]?" \
             "|shrx[lq]?|adcx[lq]?|adox[lq]?|movbe[wlq]?|aes[a-z]*|pclmul[a-z]*|sha1[a-z0-9]*" \
             "|sha256[a-z0-9]*|gf2p8[a-z0-9]*|rdrand[wlq]?|rdseed[wlq]?|cmpxchg16b|lahf|sahf" \
             "|prefetchw|prefetchwt1|clflushopt|clwb|xgetbv|xsetbv|xsave[a-z0-9]*|xrstor[a-z0-9]*" \
             "|rdpid|rd[fg]sbase|wr[fg]sbase|tile[a-z0-9]*|ldtilecfg|sttilecfg|tdp[a-z0-9]*" \
             "|movdiri|movdir64b|enqcmds?|serialize|vmcall)$"
    sse3 = "^(addsubp[sd]|haddp[sd]|hsubp[sd]|lddqu|movddup|movs[hl]dup|fisttp[sl]*|monitor|mwait)$"
    # Beyond AVX among VEX instructions: AVX2, FMA, F16C, VNNI, IFMA, VAES, VPCLMULQDQ.
    beyondAvx = "^(vpbroadcast[bwdq]|vbroadcasti128|vperm2i128|vpermd|vpermq|vpermps|vpermpd" \
                "|vinserti128|vextracti128|vpblendd|vpmaskmov[dq]|vpsllv[dq]|vpsrlv[dq]|vpsravd" \
                "|v(p)?gather[a-z0-9]*|vf(n)?m(add|sub|addsub|subadd)[0-9a-z]*|vcvtph2ps|vcvtps2ph" \
                "|vpdp[a-z]*|vpmadd52[a-z]*|vaes[a-z]*|vpclmul[a-z]*)$"
    # EVEX-only operand decorations: masking, zeroing, embedded broadcast and
    # rounding. Braces alone are not enough: a demangled lambda's name
    # ("{lambda(int)#1}") can reach the operands.
    evexDecoration = "\\{(%k[0-7]|z|1to[0-9]+|sae|r[nduz]-sae)\\}"
    prefixes = "^(rep|repz|repnz|repe|repne|lock|notrack|bnd|data16|addr32|cs|ds|es|fs|gs|ss|rex[.a-zA-Z]*|\\{(vex|vex3|evex|disp8|disp32)\\})$"
    limit = class == "baseline" ? "the x86-64 baseline" : "SSE3"
    func = "?"; count = 0; vex = 0; bad = 0; shown = 20
}
/^[0-9a-f]+ <.*>:$/ { func = substr($0, index($0, "<") + 1); sub(/>:$/, "", func); next }
/^ *[0-9a-f]+:\t/ {
    split($0, parts, "\t")
    text = parts[2]
    n = split(text, words, " ")
    i = 1
    while (i <= n && words[i] ~ prefixes) i++
    if (i > n) next
    mnemonic = words[i]
    operands = ""
    for (j = i + 1; j <= n; j++) operands = operands " " words[j]
    sub(/#.*/, "", operands)
    sub(/<.*>/, "", operands)  # a jump's or call's symbol, braces and all
    count++
    why = ""
    isVex = mnemonic ~ /^v/ && mnemonic !~ /^ver[rw]$/
    if (isVex) vex++
    if (text ~ /\(bad\)/)
        why = "undecodable bytes"
    else if (class == "avx512")
        why = ""
    else if (operands ~ /%zmm|%k[0-7]|%[xy]mm(1[6-9]|2[0-9]|3[01])/ || operands ~ evexDecoration)
        why = "AVX-512"
    else if (mnemonic == "xgetbv" && allowXgetbv)
        why = ""
    else if (class == "avx2")
        why = ""
    else if (!isVex && mnemonic ~ beyond)
        why = "beyond " limit
    else if (class == "baseline" && mnemonic ~ sse3)
        why = "SSE3 in baseline code"
    else if (class != "avx" && isVex)
        why = "VEX (AVX) encoding"
    else if (class != "avx" && operands ~ /%ymm/)
        why = "256-bit register"
    else if (class == "avx" && mnemonic ~ beyondAvx)
        why = "beyond AVX"
    else if (class == "avx" && mnemonic ~ /^vbroadcasts[sd]$/ && operands ~ /^ *%xmm/)
        why = "beyond AVX (register broadcast)"
    else if (class == "avx" && mnemonic ~ /^vp/ && mnemonic !~ /^vperm(il|2f)|^vptest/ && operands ~ /%ymm/)
        why = "beyond AVX (256-bit integer)"
    else if (class == "avx" && !isVex && operands ~ /%xmm/)
        why = "legacy SSE encoding in AVX code"
    if (why != "" && ++bad <= shown)
        printf "  %-40s in %s   [%s]\n", mnemonic operands, func, why
}
END {
    if (bad > shown)
        printf "  ... and %d more\n", bad - shown
    printf "#count %d %d\n", count, vex
}
AWK

for object in "${objects[@]}"; do
    name=$(basename "$object")
    allow_xgetbv=0
    case $name in
        ImageStatisticsLevel[123].cpp.o) class=sse3 ;;
        ImageStatisticsLevel4.cpp.o) class=avx ;;
        TableKernelsAvx2.cpp.o | DistanceKernelsAvx2.cpp.o) class=avx2 ;;
        TableKernelsAvx512.cpp.o | TableKernelsAvx512Vbmi.cpp.o | DistanceKernelsAvx512.cpp.o | ColorSpacesAvx512.cpp.o) class=avx512 ;;
        CpuLevel.cpp.o) class=baseline allow_xgetbv=1 ;;
        *) class=baseline ;;
    esac
    if ! listing=$(objdump -d -C --no-show-raw-insn -w "$object" 2>&1); then
        echo "check_kernel_isa: objdump failed on $object: $listing" >&2
        exit 2
    fi
    report=$(awk -v class="$class" -v allowXgetbv="$allow_xgetbv" "$checker" <<< "$listing")
    summary=$(grep '^#count' <<< "$report")
    violations=$(grep -v '^#count' <<< "$report" || true)
    read -r _ count vex <<< "$summary"
    # An inline function or template with external linkage is emitted as a weak
    # definition in every object that uses it, and the linker keeps any one
    # copy: one compiled for a higher level could then serve baseline callers.
    # DW.ref.* is not one: the address of the exception personality routine,
    # the same data in every object with cleanups (a sanitizer build has more).
    if [[ $class != baseline ]]; then
        weak=$(nm --defined-only -C "$object" | awk '
            $2 ~ /^[WVu]$/ && $3 !~ /^DW\.ref\./ && ++n <= 20 { $1 = ""; $2 = ""; print "  " substr($0, 3) "   [weak definition, shareable between levels]" }
            END { if (n > 20) printf "  ... and %d more\n", n - 20 }')
        if [[ -n $weak ]]; then
            violations="${violations:+$violations$'\n'}$weak"
        fi
    fi
    if [[ $class == avx* && $vex -eq 0 ]]; then
        violations="${violations:+$violations$'\n'}  no VEX instruction at all: is it compiled with -mavx?"
    fi
    if [[ -n $violations ]]; then
        echo "FAIL $name ($class, $count instructions):"
        echo "$violations"
        status=1
    else
        echo "ok   $name ($class, $count instructions)"
    fi
done

if [[ $status -ne 0 ]]; then
    echo "check_kernel_isa: instruction set violations found" >&2
fi
exit $status
