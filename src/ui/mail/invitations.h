#pragma once
// The pages the invitation commands open (paths below the maker's site,
// given to the window's web-page opener).

namespace telvano {

// The window's "Invite friend" (menu and tool bar): the provider's sign-up
// page, which the friend is sent to.
inline constexpr const char* kInviteFriendPage = "r/veltrix_signup";
// The address book's "Invite Friends...": the maker's invitation page.
inline constexpr const char* kInviteFriendsPage = "telvano/invite";

}  // namespace telvano
