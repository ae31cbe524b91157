# Installs the build tree into a fresh prefix, then builds hosts the way a
# project without CMake does, with `pkg-config --cflags --libs`, and runs
# them: one on the classifier's .pc alone, the package host on the colour
# table's (which brings the classifier's), and one on colour quality
# control's (which brings the classifier's too).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/InstallChecks.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
zivir_install_build_tree(${prefix})

# Only the prefix's .pc files: none installed elsewhere on the machine.
set(pkg_config ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_PATH
               PKG_CONFIG_LIBDIR=${prefix}/${LIBDIR}/pkgconfig ${PKG_CONFIG})
function(pkg_config out)
  execute_process(COMMAND ${pkg_config} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE result
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(result)
    message(FATAL_ERROR "pkg-config ${ARGN} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

foreach(module IN ITEMS ZivirEvavaveredIvedor ZivirColorTable ZivirColorObjects ZivirColorQC
                       ZivirClassifierFile ZivirColorModel)
  pkg_config(version --modversion ${module})
  if(NOT version STREQUAL VERSION)
    message(FATAL_ERROR "${module}.pc says version '${version}', the project ${VERSION}")
  endif()
  # The prefix comes from where the .pc file lies, not from the build.
  pkg_config(libdir --variable=libdir ${module})
  file(REAL_PATH "${libdir}" libdir)
  file(REAL_PATH "${prefix}/${LIBDIR}" expected)
  if(NOT libdir STREQUAL expected)
    message(FATAL_ERROR "${module}.pc points at ${libdir}, not at ${expected}")
  endif()
endforeach()

file(WRITE ${WORK_DIR}/classifier_host.cpp [=[
// Only the classifier: the name it reports and a pixel it classifies.
#include <ZivirEvavaveredIvedor/ZivirEvavaveredIvedor.h>

#include <cstdio>
#include <cstring>

int main()
{
    CZivirEvavaveredIvedor classifier;
    int id = 0;
    const IMG_ATTR rgb = static_cast<IMG_ATTR>(1);
    const bool ok = classifier.Create(rgb, 0x07, 8, 0) && classifier.GetNewColorID(id) &&
                    classifier.StartTeach() && classifier.TeachPixel(0x00332211u, id) &&
                    classifier.EndTeach();
    if (!ok || std::strcmp(classifier.GetClassifierName(), "Cuboid Thresold + Euclidian Distance") != 0)
    {
        std::fprintf(stderr, "classifier host: %s\n", classifier.GetLastErrorString());
        return 1;
    }
    float box[3] = {4.0f, 4.0f, 4.0f};
    if (!classifier.SetRunThreshold(id, box) || classifier.Classify(0x00332211u) != id ||
        classifier.Classify(0x00ffffffu) != 0)
    {
        std::fprintf(stderr, "classifier host: wrong class\n");
        return 1;
    }
    std::printf("classifier host: ID %d\n", id);
    return 0;
}
]=])

file(WRITE ${WORK_DIR}/file_host.cpp [=[
// Classifier files: a named class saved and read back.
#include <ZivirEvavaveredIvedor/ClassifierFile.h>

#include <cstdio>

int main()
{
    CZivirEvavaveredIvedor classifier;
    int id = 0;
    if (!classifier.Create(static_cast<IMG_ATTR>(1), 0x07, 8, 0) ||
        !classifier.GetNewColorID(id) || !classifier.StartTeach() ||
        !classifier.TeachPixel(0x00332211u, id) || !classifier.EndTeach())
        return 1;
    Zivir::tClassifierInfo info;
    info.Classes.push_back({id, "wood", {{120, 80, 40}}});
    std::vector<unsigned char> file;
    std::string error;
    CZivirEvavaveredIvedor loaded;
    Zivir::tClassifierInfo read;
    if (!Zivir::SaveClassifierFile(classifier, info, &file, &error) ||
        !Zivir::LoadClassifierFile(file.data(), file.size(), loaded, &read, nullptr, &error) ||
        read.Classes.size() != 1 || read.Classes[0].Name != "wood")
    {
        std::fprintf(stderr, "file host: %s\n", error.c_str());
        return 1;
    }
    std::printf("file host: %s\n", read.Classes[0].Name.c_str());
    return 0;
}
]=])

file(WRITE ${WORK_DIR}/objects_host.cpp [=[
// Objects of a map: a ring of class 1 around a pixel of class 2.
#include <ZivirEvavaveredIvedor/ColorObjects.h>

#include <cstdio>

int main()
{
    unsigned char ids[9] = {1, 1, 1, 1, 2, 1, 1, 1, 1};
    const tMembershipMapImage map{ids, 3, 3, 3};
    Zivir::tObjectList list;
    const char* message = nullptr;
    if (!Zivir::FindObjects(&map, nullptr, Zivir::tObjectOptions{}, list, nullptr, 1, &message) ||
        list.Objects.size() != 2 || list.Objects[0].Holes != 1 || list.Objects[1].Area != 1)
    {
        std::fprintf(stderr, "objects host: %s\n", message);
        return 1;
    }
    std::printf("objects host: %zu objects\n", list.Objects.size());
    return 0;
}
]=])

zivir_build_pkg_config_hosts(${prefix}/${LIBDIR}/pkgconfig ${prefix}/${LIBDIR}
                             classifier_host:${WORK_DIR}/classifier_host.cpp:ZivirEvavaveredIvedor
                             file_host:${WORK_DIR}/file_host.cpp:ZivirClassifierFile
                             objects_host:${WORK_DIR}/objects_host.cpp:ZivirColorObjects
                             package_host:${HOST_SOURCE}:ZivirColorTable
                             qc_host:${QC_HOST_SOURCE}:ZivirColorQC
                             model_host:${MODEL_HOST_SOURCE}:ZivirColorModel)
