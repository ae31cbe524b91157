// colorclass: teaches colour classes from a label image or rectangles,
// classifies a PNG, JPEG or TIFF picture with the ZivirEvavaveredIvedor
// classifier and writes the membership map; or classifies many pictures with
// a saved classifier (--batch). See UsageText() or docs/colorclass.md.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <new>

#include "App.h"
#include "AppError.h"
#include "Batch.h"
#include "ClassifierHost.h"

int main(int argc, char** argv)
{
    using namespace colorclass;
    try
    {
        const tOptions options = ParseOptions(argc, argv);
        if (options.ShowHelp)
        {
            std::cout << UsageText();
            return kExitOk;
        }
        if (options.ShowHelpMarkdown)
        {
            std::cout << OptionsMarkdown();
            return kExitOk;
        }
        if (options.ShowVersion)
        {
            CClassifierHost host;
            std::cout << "colorclass 1.0, classifier \"" << host.Name() << "\" version "
                      << host.Version() << "\n";
            return kExitOk;
        }
        if (options.Batch)
        {
            RunBatch(options, std::cout, isatty(STDOUT_FILENO) == 1);
        }
        else
        {
            RunColorClass(options, std::cout);
        }
        return kExitOk;
    }
    catch (const CAppError& error)
    {
        std::cout.flush();
        std::cerr << "colorclass: error: " << error.what() << "\n";
        return error.ExitCode();
    }
    catch (const std::bad_alloc&)
    {
        std::cout.flush();
        std::cerr << "colorclass: error: out of memory\n";
        return kExitFailure;
    }
    catch (const std::exception& error)
    {
        std::cout.flush();
        std::cerr << "colorclass: error: " << error.what() << "\n";
        return kExitFailure;
    }
}
