/*
 * Builds code-signing requirement texts that demand an Apple-anchored signature with a given
 * identifier and a leaf certificate whose subject OU equals the team ID. The client and helper
 * forms fill in their fixed bundle identifiers.
 */
#include "HelperProtocol/CodeSigning.hpp"

#include "HelperProtocol/TarnwickIDs.hpp"

namespace tarnwick::CodeSigning {

std::string requirement(std::string_view identifier, std::string_view teamID)
{
    std::string text = "anchor apple generic and identifier \"";
    text += identifier;
    text += "\" and certificate leaf[subject.OU] = \"";
    text += teamID;
    text += "\"";
    return text;
}

std::string clientRequirement(std::string_view teamID)
{
    return requirement(TarnwickIDs::appBundleID, teamID);
}

std::string helperRequirement(std::string_view teamID)
{
    return requirement(TarnwickIDs::helperBundleID, teamID);
}

}
