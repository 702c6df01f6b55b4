using System;
using System.ComponentModel.DataAnnotations;
using System.ComponentModel.DataAnnotations.Schema;

namespace YourNamespace.Models
{
    [Table("audit_log")]
    public class AuditLog
    {
        [Column("message")]
        public string Message { get; set; }

        [Required]
        [Column("logged_on")]
        public DateTime LoggedOn { get; set; }

    }
}
